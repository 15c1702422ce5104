// The text of the last fatal failure. Every step that fails writes its
// reason here (the last writer wins), bounded by the field's 80 bytes.
#pragma once

// Formats into call_state.error_text, cut to its capacity.
void cfg_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
