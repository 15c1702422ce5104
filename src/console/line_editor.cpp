#include "console/line_editor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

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

void push(LedActions* out, LedOp op, int16_t value, const char* text = nullptr) {
    if (out->count < kLedMaxActions)
        out->items[out->count++] = LedAction{op, value, text};
}

void push_there(LedActions* out, const char* bytes) {
    for (; *bytes != '\0'; ++bytes)
        push(out, LedOp::kEchoThere, static_cast<uint8_t>(*bytes));
}

char* current_line(const LineEditor* ed) {
    return ed->draft->lines[ed->current];
}

void finish(LineEditor* ed, int16_t result, LedActions* out) {
    ed->finished = true;
    ed->result = result;
    push(out, LedOp::kFinished, result);
}

// The prompt (message mode) and the word carried over from the line before.
void open_line(LineEditor* ed, LedActions* out) {
    char* line = current_line(ed);
    if (!ed->chat) {
        std::snprintf(ed->prompt, sizeof ed->prompt, "%2d[", ed->current + 1);
        push(out, LedOp::kPrint, 0, ed->prompt);
    }
    // Whatever the buffer held before: a full line ends at width, and the text
    // a line opens with (a carried word) is shorter than the line.
    line[ed->width] = '\0';
    line[ed->last] = '\0';
    push(out, LedOp::kLineStart, 0);
    ed->pos = 0;
    if (line[0] != '\0') {
        push(out, LedOp::kPrint, 0, line);
        ed->pos = static_cast<int16_t>(std::strlen(line));
    }
}

// Enter or a full line. Chat goes on with the current line, emptied unless a
// word was carried into it; message mode goes on with the next line until an
// empty one or the 20th.
void end_line(LineEditor* ed, LedActions* out) {
    char* line = current_line(ed);
    if (ed->chat) {
        push(out, LedOp::kLineEnd, 0);
        if (!ed->carried)
            std::memset(line, 0, kChatClearBytes);
        ed->carried = false;
        open_line(ed, out);
        return;
    }
    if (ed->pos == ed->last)
        ++ed->pos;  // keep the last character in the text
    line[ed->pos] = '\0';
    push(out, LedOp::kLineEnd, 0);
    if (line[0] == '\0') {
        finish(ed, static_cast<int16_t>(ed->current - 1), out);
        return;
    }
    if (ed->current == kLastMessageLine) {
        finish(ed, kLastMessageLine, out);
        return;
    }
    ++ed->current;
    open_line(ed, out);
}

// A full line: its last word moves to the start of the next line (in chat
// the other one, which becomes the current line) and is rubbed out here.
void carry_word(LineEditor* ed, LedActions* out) {
    char* line = current_line(ed);
    char* next = ed->draft->lines[ed->chat ? 1 - ed->current : ed->current + 1];
    if (ed->chat)
        std::memset(next, 0, kCarryClearBytes);
    const int16_t moved = wrap_word(line, next);
    push(out, LedOp::kWrap, moved);
    for (int16_t i = 0; i < moved; ++i)
        push(out, LedOp::kRubOut, --ed->pos);
    ed->pos = static_cast<int16_t>(std::strlen(line));
    if (ed->chat) {
        ed->current = static_cast<int16_t>(1 - ed->current);
        ed->carried = true;
    }
}

// Backspace. With room left the character before the cursor goes (nothing
// at the start, where the caller still gets space, BS); on a full line the
// last character, under the cursor, goes and pos stays.
void rub_out_key(LineEditor* ed, LedActions* out) {
    char* line = current_line(ed);
    if (line[ed->pos] == '\0') {
        push_there(out, ed->pos > 0 ? "\b \b" : " \b");
        if (ed->pos > 0)
            --ed->pos;
        line[ed->pos] = '\0';
        push(out, LedOp::kCursor, ed->pos);
        push(out, LedOp::kEchoHere, ' ');
        push(out, LedOp::kCursor, ed->pos);
    } else if (ed->pos == ed->last) {
        line[ed->pos] = '\0';
        push(out, LedOp::kEchoHere, ' ');
        push(out, LedOp::kCursor, ed->pos);
        push_there(out, "\b \b");
    }
}

// A printable character from either side, echoed to both. When it fills the
// line the last word wraps, except on the 20th message line, where further
// characters replace the last one.
void type_char(LineEditor* ed, char c, LedActions* out) {
    char* line = current_line(ed);
    if (ed->pos == ed->last && line[ed->last] != '\0')
        push(out, LedOp::kEchoThere,
             kBackspace);  // the caller's cursor back onto the last character
    push(out, LedOp::kEchoHere, static_cast<uint8_t>(c));
    push(out, LedOp::kEchoThere, static_cast<uint8_t>(c));
    line[ed->pos++] = c;
    if (ed->pos <= ed->last) {
        line[ed->pos] = '\0';
        push(out, LedOp::kCursor, ed->pos);
        return;
    }
    if (!ed->chat && ed->current == kLastMessageLine) {
        ed->pos = ed->last;
        push(out, LedOp::kCursor, ed->pos);
        return;
    }
    carry_word(ed, out);
    end_line(ed, out);
}

}  // namespace

void led_start(LineEditor* ed, MessageDraft* draft, int16_t width, int16_t mode, LedActions* out) {
    out->count = 0;
    *ed = LineEditor{};
    ed->draft = draft;
    // A line and its NUL must fit a draft line.
    ed->width = std::clamp<int16_t>(width, 1, kDraftLineSize - 1);
    ed->last = static_cast<int16_t>(ed->width - 1);
    ed->chat = mode == kEditChat;
    if (ed->chat) {
        std::memset(draft->lines[0], 0, kChatClearBytes);
        std::memset(draft->lines[1], 0, kChatClearBytes);
    }
    open_line(ed, out);
}

void led_key(LineEditor* ed, int16_t key, InputSide side, LedActions* out) {
    out->count = 0;
    if (ed->finished)
        return;
    if (key == kKeyExtended + kScanF1 && side == InputSide::kKeyboard)
        finish(ed, 0, out);
    else if (key == kEnter)
        end_line(ed, out);
    else if (key == kBackspace)
        rub_out_key(ed, out);
    else if (key >= kFirstPrintable && key <= kLastPrintable)
        type_char(ed, static_cast<char>(key), out);
    // Other extended keys and control characters are ignored.
}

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
