/*
 * Queues key bytes first in, first out, and maps characters to Alt scan codes; a 0 byte in the
 * queue announces that a scan code follows.
 */
#include "platform/pc/keyboard.h"

namespace pc {

namespace {
// Scan codes of the letter keys A..Z and of the digit row 1..9, 0 with Alt.
constexpr uint8_t kAltLetter[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                    49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
constexpr uint8_t kAltDigitOne = 120;  // Alt-1 .. Alt-9 are 120..128, Alt-0 129
constexpr uint8_t kAltDigitZero = 129;
}  // namespace

uint8_t alt_scan_code(char c) {
    if (c >= 'a' && c <= 'z')
        return kAltLetter[c - 'a'];
    if (c >= 'A' && c <= 'Z')
        return kAltLetter[c - 'A'];
    // '3' gives 120 + 2 = 122.
    if (c >= '1' && c <= '9')
        return static_cast<uint8_t>(kAltDigitOne + (c - '1'));
    if (c == '0')
        return kAltDigitZero;
    return 0;
}

void Keyboard::push(uint8_t code) {
    // A plain 0 would make the reader take the next key for a scan code, so it is dropped, also
    // from push_text.
    if (code != 0)
        queue_.push_back(code);
}

void Keyboard::push_extended(uint8_t scan_code) {
    queue_.push_back(0);
    queue_.push_back(scan_code);
}

void Keyboard::push_text(std::string_view text) {
    for (char c : text)
        push(c == '\n' ? key::kEnter : static_cast<uint8_t>(c));
}

// An extended key takes two calls.
int Keyboard::take() {
    if (queue_.empty())
        return -1;
    int c = queue_.front();
    queue_.pop_front();
    return c;
}

}  // namespace pc
