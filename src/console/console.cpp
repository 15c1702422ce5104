/*
 * Serves the operator's screen and the caller's line together: output goes to the local screen
 * and, when con_remote() holds, to the modem too. con_input polls for keys, echoes them to both
 * ends and edits the text in the buffer it is given, and the prompts build on it after dropping
 * pending serial input. Command arguments are cut out of a typed line, after which the menu line's
 * part of call_state.response is cleared.
 */
#include "console/console.h"

#include <cstring>

#include "config/tables.h"
#include "console/console_io.h"
#include "console/field_input.h"
#include "console/modem.h"
#include "console/shared_text.h"
#include "screen/chat.h"

namespace {

constexpr int32_t kSendTimeoutMs = 1000;
constexpr int32_t kAskContinueTimeoutMs = 300000;
// The part of the response buffer that holds the menu line.
constexpr int16_t kCommandLineBytes = 128;

// Keys the caller sent before the prompt appeared would otherwise be taken as its answer.
void flush_line_before_prompt() {
    if (con_remote() && call_state.port != nullptr)
        com_flush_input(call_state.port);
}

bool is_printable(int16_t c) {
    return c >= kFirstPrintable && c <= kLastPrintable;
}

// True when `c`, stored at `pos` behind text[0 .. pos - 1], lies at or after
// the start of the word from which the echo mode hides the line locally.
bool hidden_locally(int16_t echo, const char* text, int16_t pos, char c) {
    const int16_t from_word = echo == kEchoHideFromWord2 ? 2 : (echo == kEchoHideFromWord3 ? 3 : 0);
    if (from_word == 0)
        return false;
    int16_t words = 0;
    // Starting from a blank lets a word at the very first position count. For "AB CD" hidden from
    // word 2, A, B and the blank see one word and stay visible; C starts the second, so C and D
    // are hidden.
    char before = ' ';
    for (int16_t i = 0; i <= pos; ++i) {
        const char at = i < pos ? text[i] : c;
        if (is_word_char(at) && !is_word_char(before))
            ++words;
        before = at;
    }
    return words >= from_word;
}

}  // namespace

void con_print(const char* text) {
    con_local_print(text);
    if (con_remote())
        modem_send(text, kSendTimeoutMs);
}

void con_newlines(int16_t count, int16_t bell) {
    for (int16_t i = 0; i < count; ++i) {
        con_local_print("\n");
        if (con_remote())
            modem_send("\r\n", kSendTimeoutMs);
    }
    if (bell == 1) {
        con_local_char(static_cast<char>(kBell));
        con_send_byte(kBell);
    }
}

int16_t con_input(int16_t width, char* buffer, int16_t echo, int32_t timeout_ms) {
    EditField field;
    buffer[0] = '\0';
    field.begin(buffer, width, 0);
    const bool remote = con_remote();
    bool armed = false;
    bool timed_out = false;

    for (;;) {
        // On a timeout the text typed so far is kept and terminated below; just the result -1
        // tells it from Enter.
        const int16_t in = con_poll_timed(&armed, timeout_ms);
        if (in == kInputTimedOut) {
            timed_out = true;
            break;
        }
        if (in == kKeyNone)
            continue;

        if (in >= kKeyExtended) {
            if (in != kKeyExtended + kScanF1)
                continue;
            // Without a caller there is nobody to chat with, so F1 switches chat_enabled instead
            // and the input goes on.
            if (!remote) {
                host_config.chat_enabled = host_config.chat_enabled == 1 ? 0 : 1;
                continue;
            }
            // The operator breaks into the prompt: chat, then as if Enter
            // had been pressed on an empty field.
            const char bell[2] = {static_cast<char>(kBell), '\0'};
            con_print(bell);
            operator_chat();
            buffer[0] = '\0';
            return 0;
        }
        if (in == kEnter)
            break;
        if (in == kBackspace) {
            field.backspace(remote);
            continue;
        }
        if (!is_printable(in))
            continue;

        const char c = static_cast<char>(in);
        if (field.full())
            con_send_byte(kBackspace);  // the caller's cursor back onto the last character
        // A mode outside this range echoes nothing, but the character is still stored.
        if (echo >= kEchoShow && echo <= kEchoHideFromWord3) {
            const char shown = echo == kEchoMask ? '*' : c;
            // The two ends can differ here: a word hidden from the local screen still goes to the
            // caller as typed, whereas kEchoMask sends a star to both.
            con_local_char(hidden_locally(echo, buffer, field.pos, c) ? '*' : shown);
            con_send_byte(static_cast<uint8_t>(shown));
        }
        if (field.store(c))
            field.pos = field.last;
        field.place_cursor();
    }

    if (field.pos == field.last)
        ++field.pos;  // keep the last character in the text
    // The terminator can land one past field.last, so the buffer needs a byte more than the
    // field's characters.
    buffer[field.pos] = '\0';
    con_newlines(1, kNoBell);
    return timed_out ? -1 : 0;
}

void con_wait_enter(int32_t timeout_ms) {
    flush_line_before_prompt();
    con_print("\t\tPress <ENTER> to Continue...");
    char answer[2] = {0, 0};
    // The result is dropped, so a timeout carries on just as Enter does.
    con_input(1, answer, kEchoNone, timeout_ms);
    con_newlines(1, kNoBell);
}

int16_t con_ask_continue() {
    char answer[2] = {0, 0};
    flush_line_before_prompt();
    con_print("\t\tContinue? ({Y}/[N]) ");
    if (con_remote()) {
        const int16_t result = con_input(1, answer, kEchoShow, kAskContinueTimeoutMs);
        modem_send("\r\n", kSendTimeoutMs);
        if (result == -1)
            return -1;
    } else {
        local_field_input(1, answer);
        con_local_print("\n");
    }
    // An empty answer counts as yes, and so does any key but N. A result of -1 covers both a
    // refusal and a timeout.
    return answer[0] == 'N' || answer[0] == 'n' ? -1 : 0;
}

void take_command_argument(const char* source, char* dest, int16_t start, int16_t max_len) {
    const int n = static_cast<int>(std::strlen(source));
    // For "CD GAMES" with start 3, n is 8: max_len 20 gives end 8 and copies "GAMES", max_len 3
    // gives end 6 and "GAM". A start beyond the text copies nothing. No terminator is written, so
    // dest must be zeroed beforehand.
    const int end = n - start < max_len ? n : start + max_len;
    for (int i = start; i < end; ++i)
        dest[i - start] = source[i];
    // Clearing comes last because source may point into this same buffer.
    zero_fill(kCommandLineBytes, call_state.response);
}

void zero_fill(int16_t count, char* buffer) {
    // A negative count turned into size_t would become a huge length.
    if (count > 0)
        std::memset(buffer, 0, static_cast<size_t>(count));
}
