// The one-letter answers of the mail commands.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads one character into `answer` (2 bytes, zeroed): from the keyboard in
// a local call, else from the caller with a 60-second time-out. -1 when the
// caller said nothing, else 0.
int16_t mail_read_key(char* answer);
// The kind letter of R, E and K: behind the command letter on a menu line of
// 3 characters or more, else asked with `menu` and followed by one line end.
// -1 when the caller said nothing, else 0.
int16_t mail_choose(const char* const* menu, size_t lines, char* answer);
