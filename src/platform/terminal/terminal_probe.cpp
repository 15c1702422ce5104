/*
 * Loads the terminal's description just long enough to look for a cursor-addressing string, then
 * frees it before answering.
 */
#include "platform/terminal/terminal_probe.h"

#include <curses.h>
#include <term.h>

namespace terminal {

bool terminal_can_draw(int fd) {
    int err = 0;
    if (setupterm(nullptr, fd, &err) != OK)
        return false;
    const char* cup = tigetstr("cup");
    const bool can = cup != nullptr && cup != reinterpret_cast<char*>(-1) && *cup != '\0';
    del_curterm(cur_term);
    return can;
}

}  // namespace terminal
