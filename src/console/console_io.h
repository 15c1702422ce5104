// The low-level input and output the console's loops share (field input,
// the line editor, paging): one input from either side, single offers to the
// line, local printing, and the editing of a field in place.
#pragma once

#include <cstdint>

constexpr int16_t kKeyNone = -1;
// An extended key (0 followed by a scan code) comes as kKeyExtended + scan.
constexpr int16_t kKeyExtended = 0x100;
constexpr int16_t kScanF1 = 59;
constexpr int16_t kScanAltC = 46;

constexpr uint8_t kBackspace = 0x08;
constexpr uint8_t kEnter = 0x0D;
constexpr uint8_t kBell = 0x07;
constexpr uint8_t kFirstPrintable = 0x20;
constexpr uint8_t kLastPrintable = 0x7E;

// 1 when the call is remote (output goes to the line as well).
bool con_remote();
// 1 when the call is lost: the site counts the carrier (CARRIER:), the call
// is remote and the carrier is gone, so a caller who drops does not keep the
// line for minutes; or the host has been asked to end (a stop signal), and
// the call ends by the same path before the host does. Every input and wait
// of the call then ends at once as its time-out would.
bool con_call_lost();
// 1 once the host has been asked to end.
bool con_stop_requested();
// Blocks for one key from the host keyboard, consumed whole.
int16_t con_read_key();
// A waiting key from the host keyboard, or kKeyNone.
int16_t con_poll_key();

// Where an input came from.
enum class InputSide : uint8_t { kCaller, kKeyboard };

// One input from either side: a waiting key first, else the next received
// byte (read in local calls too); kKeyNone when neither has anything. `side`,
// when given, tells which side was read.
int16_t con_poll_input(InputSide* side = nullptr);

constexpr int16_t kInputTimedOut = -2;
// con_poll_input with a time-out: while nothing comes, the deadline runs from
// the first empty poll after the last input (`armed` keeps that state between
// calls); kInputTimedOut once it has passed (or the call is lost, before
// anything more is read), kKeyNone before. `side` as for con_poll_input.
int16_t con_poll_timed(bool* armed, int32_t timeout_ms, InputSide* side = nullptr);
// Offers one byte to the caller (a full ring drops it); nothing in a local call.
void con_send_byte(uint8_t byte);
// Prints text / one character on the local screen only.
void con_local_print(const char* text);
void con_local_char(char c);

// A field being edited in place: its text, last position and cursor, and
// where it began on the local screen. The caller's side has no positioning
// and is driven with BS and spaces only.
struct EditField {
    char* text = nullptr;
    int16_t last = 0;
    int16_t pos = 0;
    int column = 1;
    int row = 1;

    // Starts at the local cursor with `pos` characters already in the text.
    void begin(char* buffer, int16_t width, int16_t start_pos);
    // Full: the last position holds a character and the cursor sits on it.
    bool full() const { return pos == last && text[last] != '\0'; }
    // Moves the local cursor to the field's column + pos.
    void place_cursor() const;
    // Backspace: erases locally and, when `to_line`, at the caller.
    void backspace(bool to_line);
    // Stores a character at pos and moves on; true when pos passed the last
    // position (the field then holds last + 1 characters and pos is last + 1,
    // for the caller to decide).
    bool store(char c);
};
