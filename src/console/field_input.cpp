/*
 * Runs a blocking edit loop on the host keyboard, with EditField holding the text and cursor; both
 * public field readers share it and differ in echo and the shell key.
 */
#include "console/field_input.h"

#include "console/console.h"
#include "console/console_io.h"
#include "files/local_shell.h"

namespace {

// The keyboard-only field of local calls; `shell_key` lets Alt-C run the
// local shell in the middle of the input.
void keyboard_field(int16_t width, char* buffer, int16_t echo, bool shell_key) {
    EditField field;
    buffer[0] = '\0';
    field.begin(buffer, width, 0);
    for (;;) {
        const int16_t key = con_read_key();
        if (key >= kKeyExtended) {
            if (shell_key && key == kKeyExtended + kScanAltC)
                local_shell();
            continue;
        }
        if (key == kEnter)
            break;
        if (key == kBackspace) {
            field.backspace(false);
            continue;
        }
        if (key < kFirstPrintable || key >= kLastPrintable)
            continue;  // '~' is not accepted here
        // Any mode but kEchoShow prints '*', kEchoNone included.
        con_local_char(echo == kEchoShow ? static_cast<char>(key) : '*');
        // In a full field pos goes back to last, so further keys overwrite the final character.
        if (field.store(static_cast<char>(key)))
            field.pos = field.last;
        field.place_cursor();
    }
    // Ends a full field, where store wrote no NUL: width 10 stops at pos 9 and clears buffer[10].
    buffer[field.pos + 1] = '\0';
}

}  // namespace

void local_input(int16_t width, char* buffer, int16_t echo) {
    keyboard_field(width, buffer, echo, false);
}

void local_field_input(int16_t width, char* buffer) {
    keyboard_field(width, buffer, kEchoShow, true);
}

void strip_line_ends(int16_t length, char* text) {
    // The bound is inclusive and a NUL does not stop the scan, so length + 1 bytes must be
    // readable.
    for (int16_t i = 0; i <= length; ++i) {
        if (text[i] == '\r' || text[i] == '\n')
            text[i] = '\0';
    }
}
