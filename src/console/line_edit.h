// The wrapped line editor of message entry and chat: keys from both sides,
// and a full line carries its unfinished last word over to the next line.
#pragma once

#include <cstdint>

#include "console/line_editor.h"

// Message mode: lines 0..19 of the message draft, numbered "%2d[" prompts;
// the index of the last line entered, or -1 when the first line is empty.
// Chat mode: lines 0 and 1 in turn, never ends by itself.
// Both: -1 on time-out, 0 when the operator presses F1.
int16_t line_edit(int16_t width, int16_t mode, int32_t timeout_ms);
