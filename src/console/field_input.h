// Keyboard-side field input for local calls (with the operator's shell key)
// and the cutting of line ends off a line read from a file.
#pragma once

#include <cstdint>

// Reads a field of `width` characters from the host keyboard into `buffer`
// (width + 1 bytes, zeroed by the caller). Alt-C runs the local shell and
// input goes on in the same field. No time-out; always echoed.
void local_field_input(int16_t width, char* buffer);

// Every CR or LF in positions 0 .. length of the text becomes NUL.
void strip_line_ends(int16_t length, char* text);
