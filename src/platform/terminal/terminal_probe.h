// Whether the terminal on a descriptor can show the screen at all. Kept apart
// from the renderer because the terminfo header defines many short macros.
#pragma once

namespace terminal {

// True when the terminal's description (TERM) loads and it can move the
// cursor to any cell. A "dumb" terminal cannot: drawn on, it would show the
// cells as one long smear, so such a terminal is treated as none.
bool terminal_can_draw(int fd);

}  // namespace terminal
