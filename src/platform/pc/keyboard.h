// The PC keyboard as the program reads it: a queue of DOS key bytes. An
// extended key is two bytes, 0 and its scan code. The terminal renderer feeds
// it from the operator's terminal; tests push keys directly.
#pragma once

#include <cstdint>
#include <deque>
#include <string_view>

namespace pc {

// Scan codes of extended keys (the byte that follows the 0).
namespace scan {
constexpr uint8_t kF1 = 59;  // F2..F10 are 60..68
constexpr uint8_t kF11 = 133;
constexpr uint8_t kF12 = 134;
constexpr uint8_t kHome = 71;
constexpr uint8_t kUp = 72;
constexpr uint8_t kPgUp = 73;
constexpr uint8_t kLeft = 75;
constexpr uint8_t kRight = 77;
constexpr uint8_t kEnd = 79;
constexpr uint8_t kDown = 80;
constexpr uint8_t kPgDn = 81;
constexpr uint8_t kIns = 82;
constexpr uint8_t kDel = 83;
constexpr uint8_t kShiftTab = 15;
constexpr uint8_t kAltC = 46;
}  // namespace scan

// Plain key bytes.
namespace key {
constexpr uint8_t kCtrlC = 3;
constexpr uint8_t kBackspace = 8;
constexpr uint8_t kTab = 9;
constexpr uint8_t kEnter = 13;
constexpr uint8_t kEsc = 27;
}  // namespace key

// Scan code of Alt and a letter (either case) or digit; 0 for anything else.
uint8_t alt_scan_code(char c);

class Keyboard {
  public:
    // A plain key (one byte, never 0).
    void push(uint8_t code);
    // An extended key: 0 then the scan code.
    void push_extended(uint8_t scan_code);
    // Every byte of the text as a plain key ('\n' becomes Enter).
    void push_text(std::string_view text);

    bool has_key() const { return !queue_.empty(); }
    // The next byte, or -1 when the queue is empty.
    int take();
    size_t pending() const { return queue_.size(); }
    void clear() { queue_.clear(); }

  private:
    std::deque<uint8_t> queue_;
};

// The Keyboard of the installed machine.
Keyboard& keyboard();

}  // namespace pc
