#include "console/line_edit.h"

#include <algorithm>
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

// What the editor keeps from one line to the next.
struct Editor {
    int16_t width = 1;
    bool chat = false;
    bool remote = false;
    char (*lines)[kDraftLineSize] = nullptr;
    int16_t current = 0;
    bool carried = false;  // chat: the current line starts with a carried word
};

// The prompt (message mode) and the word carried over from the line before.
void open_line(const Editor& ed, char* line, EditField& field) {
    if (!ed.chat) {
        char prompt[8];
        std::snprintf(prompt, sizeof prompt, "%2d[", ed.current + 1);
        con_print(prompt);
    }
    line[ed.width] = '\0';  // whatever the buffer held before, at most width characters
    field.begin(line, ed.width, 0);
    if (line[0] != '\0') {
        con_print(line);
        field.pos = static_cast<int16_t>(std::strlen(line));
    }
}

// A full line: its last word moves to the start of the next line (in chat
// the other one, which becomes the current line).
void carry_word(Editor& ed, EditField& field, char* line) {
    char* next = ed.lines[ed.chat ? 1 - ed.current : ed.current + 1];
    if (ed.chat)
        std::memset(next, 0, kCarryClearBytes);
    const int16_t moved = wrap_word(line, next);
    for (int16_t i = 0; i < moved; ++i)
        field.rub_out(ed.remote);
    field.pos = static_cast<int16_t>(std::strlen(line));
    if (ed.chat) {
        ed.current = static_cast<int16_t>(1 - ed.current);
        ed.carried = true;
    }
}

// A printable character from either side, echoed to both; true when it
// filled the line and so ended it.
bool type_char(Editor& ed, EditField& field, char* line, char c) {
    if (field.full())
        con_send_byte(kBackspace);
    con_local_char(c);
    con_send_byte(static_cast<uint8_t>(c));
    if (!field.store(c)) {
        field.place_cursor();
        return false;
    }
    // The line holds width characters now.
    if (!ed.chat && ed.current == kLastMessageLine) {
        field.pos = field.last;  // the 20th line cannot wrap
        field.place_cursor();
        return false;
    }
    carry_word(ed, field, line);
    return true;
}

// Inputs from both sides until the line ends.
LineEnd read_line(Editor& ed, EditField& field, char* line, int32_t timeout_ms) {
    bool armed = false;
    for (;;) {
        const int16_t in = con_poll_timed(&armed, timeout_ms);
        if (in == kInputTimedOut)
            return LineEnd::kTimeout;
        if (in == kKeyExtended + kScanF1)
            return LineEnd::kOperator;
        if (in == kEnter)
            return LineEnd::kEnter;
        if (in == kBackspace) {
            field.backspace(ed.remote);
            continue;
        }
        // Nothing waiting, other extended keys and control characters.
        if (in < kFirstPrintable || in > kLastPrintable)
            continue;
        if (type_char(ed, field, line, static_cast<char>(in)))
            return LineEnd::kFull;
    }
}

// Chat: the next line is empty unless a word was carried into it.
void next_chat_line(Editor& ed) {
    con_newlines(1, 0);
    if (!ed.carried)
        std::memset(ed.lines[ed.current], 0, kChatClearBytes);
    ed.carried = false;
}

// Message mode: ends the line; true with the result of line_edit in
// `*last` when the message is complete (an empty line or the 20th).
bool close_message_line(Editor& ed, EditField& field, char* line, int16_t* last) {
    if (field.pos == field.last)
        ++field.pos;
    line[field.pos] = '\0';
    con_newlines(1, 0);
    if (line[0] == '\0') {
        *last = static_cast<int16_t>(ed.current - 1);
        return true;
    }
    if (ed.current == kLastMessageLine) {
        *last = kLastMessageLine;
        return true;
    }
    ++ed.current;
    return false;
}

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
    Editor ed;
    // A line and its NUL must fit a draft line.
    ed.width = std::clamp<int16_t>(width, 1, kDraftLineSize - 1);
    ed.chat = mode == kEditChat;
    ed.remote = con_remote();
    ed.lines = message_draft.lines;
    if (ed.chat) {
        std::memset(ed.lines[0], 0, kChatClearBytes);
        std::memset(ed.lines[1], 0, kChatClearBytes);
    }
    for (;;) {
        char* line = ed.lines[ed.current];
        EditField field;
        open_line(ed, line, field);
        const LineEnd end = read_line(ed, field, line, timeout_ms);
        if (end == LineEnd::kTimeout)
            return -1;
        if (end == LineEnd::kOperator)
            return 0;
        if (ed.chat) {
            next_chat_line(ed);
            continue;
        }
        int16_t last = 0;
        if (close_message_line(ed, field, line, &last))
            return last;
    }
}
