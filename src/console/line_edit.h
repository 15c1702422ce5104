// The wrapped line editor of message entry and chat: keys from both sides,
// and a full line carries its unfinished last word over to the next line.
#pragma once

#include <cstdint>

constexpr int16_t kEditMessage = 0;
constexpr int16_t kEditChat = 1;

// Message mode: lines 0..19 of the message draft, numbered "%2d[" prompts;
// the index of the last line entered, or -1 when the first line is empty.
// Chat mode: lines 0 and 1 in turn, never ends by itself.
// Both: -1 on time-out, 0 when the operator presses F1.
int16_t line_edit(int16_t width, int16_t mode, int32_t timeout_ms);

// Moves the last word of a full line to the start of `next` (already
// cleared; no NUL written there) and cuts it off the line. Returns the
// number of characters moved; 0 when the line ends on a break character or
// its last 20 characters hold none.
int16_t wrap_word(char* line, char* next);
