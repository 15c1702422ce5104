/*
 * Merges keys from the host keyboard and bytes from the caller's line into one stream of input
 * codes, and erases characters of an edited field on both screens. con_poll_timed sits on top: it
 * checks for a lost call, then polls both sides, then consults the timer. The port comes from the
 * shared call_state, while EditField works in a buffer its user lends it.
 */
#include "console/console_io.h"

#include "config/tables.h"
#include "console/timer.h"
#include "platform/conio.h"
#include "platform/dos.h"
#include "serial/com.h"

bool con_remote() {
    return call_state.local_call == 0;
}

bool con_stop_requested() {
    return dos_break_requested() != 0;
}

bool con_call_lost() {
    if (con_stop_requested())
        return true;
    return host_config.carrier_check == 1 && con_remote() && call_state.port != nullptr &&
           com_carrier(call_state.port) == 0;
}

int16_t con_read_key() {
    const int key = getkey();
    // A zero announces an extended key, so a second read fetches its scan code; Alt-C gives 0x100
    // + 46 = 302, above any plain byte.
    if (key == 0)
        return static_cast<int16_t>(kKeyExtended + (getkey() & 0xFF));
    return static_cast<int16_t>(key & 0xFF);
}

int16_t con_poll_key() {
    return kbhit() ? con_read_key() : kKeyNone;
}

int16_t con_poll_input(InputSide* side) {
    const int16_t key = con_poll_key();
    // Without a port the keyboard counts as the side even when no key waits, so com_get never gets
    // a null port.
    const bool keyboard = key != kKeyNone || call_state.port == nullptr;
    if (side != nullptr)
        *side = keyboard ? InputSide::kKeyboard : InputSide::kCaller;
    return keyboard ? key : com_get(call_state.port);
}

void con_send_byte(uint8_t byte) {
    if (con_remote() && call_state.port != nullptr)
        com_put(byte, call_state.port);
}

void con_local_print(const char* text) {
    cputs(text);
}

void con_local_char(char c) {
    putch(static_cast<unsigned char>(c));
}

void EditField::begin(char* buffer, int16_t width, int16_t start_pos) {
    text = buffer;
    last = static_cast<int16_t>(width > 1 ? width - 1 : 0);
    pos = start_pos;
    column = wherex();
    row = wherey();
}

void EditField::place_cursor() const {
    gotoxy(column + pos, row);
}

namespace {

void send_erase(bool to_line, bool step_back) {
    if (!to_line)
        return;
    if (step_back)
        con_send_byte(kBackspace);
    con_send_byte(' ');
    con_send_byte(kBackspace);
}

}  // namespace

void EditField::backspace(bool to_line) {
    if (text[pos] == '\0') {
        // Not full: the character before the cursor goes (nothing at 0).
        send_erase(to_line, pos > 0);
        if (pos > 0)
            --pos;
        text[pos] = '\0';
        place_cursor();
        con_local_char(' ');
        place_cursor();
    } else if (pos == last) {
        // Full: the last character, under the cursor, goes; pos stays.
        text[pos] = '\0';
        con_local_char(' ');
        place_cursor();
        // The caller's cursor stands after the last character, the local one on it, so only the
        // line needs a step back.
        send_erase(to_line, true);
    }
}

bool EditField::store(char c) {
    text[pos] = c;
    ++pos;
    // No NUL is written after the filling character: with width 10, storing at last = 9 leaves pos
    // at 10.
    if (pos > last)
        return true;
    text[pos] = '\0';
    return false;
}

int16_t con_poll_timed(bool* armed, int32_t timeout_ms, InputSide* side) {
    // What is left in the ring then (the modem's NO CARRIER) is not typed
    // input; the end of the call reads it as the modem's last words.
    if (con_call_lost())
        return kInputTimedOut;
    const int16_t in = con_poll_input(side);
    if (in != kKeyNone) {
        *armed = false;  // anything from either side restarts the time-out
        return in;
    }
    // Only the first empty poll sets the deadline; setting it on each one would keep pushing it
    // back.
    if (!*armed) {
        timer_start(timeout_ms);
        *armed = true;
    }
    return timer_expired() ? kInputTimedOut : kKeyNone;
}
