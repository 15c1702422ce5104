// A fresh machine with a virtual clock, the text screen and the keyboard, for
// tests of anything that draws on the local screen or reads the host keyboard.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/conio.h"
#include "platform/pc/console.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/machine.h"
#include "platform/pc/video.h"

namespace kvtest {

class ScreenMachine {
  public:
    ScreenMachine();
    ~ScreenMachine();
    ScreenMachine(const ScreenMachine&) = delete;
    ScreenMachine& operator=(const ScreenMachine&) = delete;

    pc::Machine& machine() { return machine_; }
    pc::VirtualClock& clock() { return *machine_.virtual_clock(); }
    pc::Video& video() { return machine_.video(); }
    pc::Keyboard& keyboard() { return machine_.keyboard(); }
    pc::Console& console() { return machine_.console(); }

    // Screen rows and columns from 1, as the program counts them.
    // Characters of a row (columns first..last), bytes as they are.
    std::string row(int row, int first = 1, int last = 80) const;
    // The same with trailing blanks removed.
    std::string row_text(int row) const;
    uint8_t char_at(int row, int col) const;
    uint8_t attr_at(int row, int col) const;
    // Hardware cursor, 1-based.
    int cursor_row() const { return machine_.video().cursor_row() + 1; }
    int cursor_col() const { return machine_.video().cursor_col() + 1; }

    // Keys: text as plain keys ('\n' as Enter), extended keys by scan code.
    void type(std::string_view text) { machine_.keyboard().push_text(text); }
    void press(uint8_t code) { machine_.keyboard().push(code); }
    void press_extended(uint8_t scan_code) { machine_.keyboard().push_extended(scan_code); }

    // Everything console output echoed, as it was printed.
    const std::string& echoed() const { return echoed_; }
    // The journal's lines so far (what --headless writes to stdout).
    const std::string& journal() const { return journal_; }

  private:
    pc::Machine machine_;
    std::string echoed_;
    std::string journal_;
};

}  // namespace kvtest
