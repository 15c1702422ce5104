/*
 * Puts a machine on a virtual clock in place as the installed one, collects what its console
 * echoes and journals, and reads characters and attributes straight out of the video cells.
 */
#include "support/screen_support.h"

#include "platform/state_reset.h"

namespace kvtest {

ScreenMachine::ScreenMachine() : machine_(std::make_unique<pc::VirtualClock>()) {
    state_reset_all();
    machine_.console().echo = [this](std::string_view text) { echoed_.append(text); };
    machine_.console().journal.sink = [this](std::string_view text) { journal_.append(text); };
    pc::install(&machine_);
}

ScreenMachine::~ScreenMachine() {
    pc::install(nullptr);
}

// A cell is a character byte followed by its attribute, 160 bytes to a row: row 2, column 3 is at
// 160 + 4 = 164, its attribute at 165.
uint8_t ScreenMachine::char_at(int row, int col) const {
    return machine_.video().cells()[(row - 1) * 160 + (col - 1) * 2];
}

uint8_t ScreenMachine::attr_at(int row, int col) const {
    return machine_.video().cells()[(row - 1) * 160 + (col - 1) * 2 + 1];
}

std::string ScreenMachine::row(int row, int first, int last) const {
    std::string s;
    for (int c = first; c <= last; ++c)
        s.push_back(static_cast<char>(char_at(row, c)));
    return s;
}

std::string ScreenMachine::row_text(int r) const {
    std::string s = row(r);
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

}  // namespace kvtest
