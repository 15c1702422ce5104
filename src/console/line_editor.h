// The rules of the wrapped line editor without its input and output: it takes
// one key at a time, from the caller's line or the host keyboard, edits the
// lines of a message draft and answers with the actions that show the edit on
// both screens. The console's line_edit reads the keys and carries the
// actions out.
#pragma once

#include <cstdint>

#include "config/tables.h"
#include "console/console_io.h"

constexpr int16_t kEditMessage = 0;
constexpr int16_t kEditChat = 1;

enum class LedOp : uint8_t {
    kEchoHere,   // the character `value` printed on the local screen at its cursor
    kEchoThere,  // the byte `value` offered to the caller
    kCursor,     // the local cursor to the line's start column + `value`
    kRubOut,     // the character at `value` erased on both screens: BS, space, BS
                 // to the caller; locally the cursor to `value` and a space printed
    kWrap,       // the line filled and its last `value` characters went to the
                 // start of the next line (shown by the rub-outs and kPrint)
    kPrint,      // `text` printed locally and sent: a line's prompt, a carried word
    kLineStart,  // the line's text begins at the local cursor
    kLineEnd,    // one line end on both sides
    kFinished,   // the editor is done and `value` is its result
};

struct LedAction {
    LedOp op;
    int16_t value;
    const char* text;  // kPrint only; valid until the next key
};

// The most one key can cause: its echo (3 on a full line), a wrap that rubs
// out all but one character of the line (1 + 83), the line end and the next
// line's prompt, start and carried word (4).
constexpr int16_t kLedMaxActions = 96;

struct LedActions {
    LedAction items[kLedMaxActions];
    int16_t count;
};

// Message mode: lines 0..19 of the draft with "%2d[" prompts, finished by an
// empty line (result: the last line with text, -1 for none), the 20th line or
// F1 at the host keyboard (0). Chat mode: lines 0 and 1 in turn, finished only
// by F1 (0). A time-out is the reader's to handle.
struct LineEditor {
    MessageDraft* draft;
    int16_t width;  // characters a line holds, 1..84
    int16_t last;   // width - 1
    bool chat;
    int16_t current;  // the line being typed
    int16_t pos;
    bool carried;  // chat: the current line starts with a word carried into it
    bool finished;
    int16_t result;
    char prompt[8];
};

// Starts editing at line 0 of `draft` (chat clears lines 0 and 1); `out`
// gets the actions that open the first line.
void led_start(LineEditor* ed, MessageDraft* draft, int16_t width, int16_t mode, LedActions* out);
// Takes one key (a byte, or kKeyExtended + scan code from the keyboard);
// `out` gets its actions, none once the editor has finished.
void led_key(LineEditor* ed, int16_t key, InputSide side, LedActions* out);

// Moves the last word of a full line to the start of `next` (already
// cleared; no NUL written there) and cuts it off the line. Returns the
// number of characters moved; 0 when the line ends on a break character or
// its last 20 characters hold none.
int16_t wrap_word(char* line, char* next);
