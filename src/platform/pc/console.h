// The console library's state on the emulated machine (the text window, its
// attribute and cursor) and where console output is echoed. The program
// reaches it through platform/conio.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/conio.h"

namespace pc {

// The headless journal: console output as lines of UTF-8 text, each written
// once its screen row is done (a line end or wrap, the text window changing,
// the window cleared, the end of the run) and as the screen then shows it,
// so an edited field reads as it ended up, a masked one as its '*'s, and a
// framed window's rows with their labels. platform/terminal/journal.h
// writes it.
struct Journal {
    static constexpr int kMaxWindows = 12;
    // A text window the output went into, innermost last. `held` is what
    // was written of its cursor's row when another window took over, so
    // that the rest follows when the row is done.
    struct Window {
        text_info rect{};
        int held_row = 0;  // screen row, 0 for none
        std::string held;
    };
    std::function<void(std::string_view utf8)> sink;  // empty: no journal
    uint32_t touched = 0;                             // bit (row - 1): console output since written
    Window windows[kMaxWindows];
    int depth = 0;
};

// The console library's state on one machine. Console output is also handed
// to `echo` as UTF-8 text as it is printed (line ends as LF; CR, BS and BEL
// are not echoed), for the tests that read the local side as a stream, and
// to the journal, which main() points at standard output in headless mode.
struct Console {
    text_info info{};
    std::function<void(std::string_view utf8)> echo;
    Journal journal;
    // Bells rung by console output (BEL); the terminal sounds new ones.
    uint64_t bells = 0;
};

// The Console of the installed machine.
Console& console();

}  // namespace pc
