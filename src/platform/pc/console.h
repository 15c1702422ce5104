// The console library's state on the emulated machine (the text window, its
// attribute and cursor) and where console output is echoed. The program
// reaches it through platform/conio.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/conio.h"

namespace pc {

// The console library's state on one machine. Console output is also handed
// to `echo` as UTF-8 text (line ends as LF; CR, BS and BEL are not echoed),
// which main() points at standard output in headless mode.
struct Console {
    text_info info{};
    std::function<void(std::string_view utf8)> echo;
    // Bells rung by console output (BEL); the terminal sounds new ones.
    uint64_t bells = 0;
};

// The Console of the installed machine.
Console& console();

}  // namespace pc
