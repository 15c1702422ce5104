#include "console/line_edit.h"

#include <cstdio>
#include <cstring>

#include "config/tables.h"
#include "console/console.h"
#include "console/console_io.h"

namespace {

constexpr int16_t kLastMessageLine = kDraftLines - 1;
// How far back from the end of a full line a break character is looked for.
constexpr int kWrapWindow = 20;
// Bytes cleared to empty a chat line; 80 before a word is carried into it.
constexpr size_t kChatClearBytes = 10;
constexpr size_t kCarryClearBytes = 80;

bool is_letter_or_digit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The space and the punctuation characters break a line; the apostrophe
// keeps a word such as "isn't" together.
bool is_break(char c) {
    if (c == '\'')
        return false;
    return c == ' ' || (c > ' ' && c <= '~' && !is_letter_or_digit(c));
}

enum class LineEnd { kEnter, kFull, kTimeout, kOperator };

}  // namespace

int16_t wrap_word(char* line, char* next) {
    const int n = static_cast<int>(std::strlen(line));
    int b = n - 1;
    for (;; --b) {
        if (b < 0)
            return 0;
        if (is_break(line[b]))
            break;
        if (line[b] != '\'' && b <= n - kWrapWindow)
            return 0;  // a word too long to carry
    }
    const int moved = n - b - 1;
    std::memcpy(next, line + b + 1, static_cast<size_t>(moved));
    line[b + 1] = '\0';
    return static_cast<int16_t>(moved);
}

int16_t line_edit(int16_t width, int16_t mode, int32_t timeout_ms) {
    // A line and its NUL must fit a draft line.
    if (width < 1)
        width = 1;
    if (width > kDraftLineSize - 1)
        width = kDraftLineSize - 1;
    const bool chat = mode == kEditChat;
    const bool remote = con_remote();
    char(*lines)[kDraftLineSize] = message_draft.lines;
    int16_t current = 0;
    bool carried = false;
    if (chat) {
        std::memset(lines[0], 0, kChatClearBytes);
        std::memset(lines[1], 0, kChatClearBytes);
    }

    for (;;) {
        if (!chat) {
            char prompt[8];
            std::snprintf(prompt, sizeof prompt, "%2d[", current + 1);
            con_print(prompt);
        }
        char* line = lines[current];
        line[width] = '\0';  // whatever the buffer held before, at most width characters
        EditField field;
        field.begin(line, width, 0);
        if (line[0] != '\0') {
            con_print(line);  // the word carried over from the line before
            field.pos = static_cast<int16_t>(std::strlen(line));
        }

        LineEnd end = LineEnd::kEnter;
        bool armed = false;
        for (;;) {
            const int16_t in = con_poll_timed(&armed, timeout_ms);
            if (in == kInputTimedOut) {
                end = LineEnd::kTimeout;
                break;
            }
            if (in == kKeyNone)
                continue;
            if (in >= kKeyExtended) {
                if (in == kKeyExtended + kScanF1) {
                    end = LineEnd::kOperator;
                    break;
                }
                continue;
            }
            if (in == kEnter)
                break;
            if (in == kBackspace) {
                field.backspace(remote);
                continue;
            }
            if (in < kFirstPrintable || in > kLastPrintable)
                continue;

            const char c = static_cast<char>(in);
            if (field.full())
                con_send_byte(kBackspace);
            con_local_char(c);
            con_send_byte(static_cast<uint8_t>(c));
            if (!field.store(c)) {
                field.place_cursor();
                continue;
            }
            // The line holds width characters now.
            if (!chat && current == kLastMessageLine) {
                field.pos = field.last;  // the 20th line cannot wrap
                field.place_cursor();
                continue;
            }
            char* next = lines[chat ? 1 - current : current + 1];
            if (chat)
                std::memset(next, 0, kCarryClearBytes);
            const int16_t moved = wrap_word(line, next);
            for (int16_t i = 0; i < moved; ++i)
                field.rub_out(remote);
            field.pos = static_cast<int16_t>(std::strlen(line));
            if (chat) {
                current = static_cast<int16_t>(1 - current);
                carried = true;
            }
            end = LineEnd::kFull;
            break;
        }

        if (end == LineEnd::kTimeout)
            return -1;
        if (end == LineEnd::kOperator)
            return 0;
        if (chat) {
            con_newlines(1, 0);
            if (!carried)
                std::memset(lines[current], 0, kChatClearBytes);
            carried = false;
            continue;
        }
        if (field.pos == field.last)
            ++field.pos;
        line[field.pos] = '\0';
        con_newlines(1, 0);
        if (line[0] == '\0')
            return static_cast<int16_t>(current - 1);
        if (current == kLastMessageLine)
            return kLastMessageLine;
        ++current;
    }
}
