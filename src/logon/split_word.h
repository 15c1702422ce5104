// Splits a typed line into words: runs of ASCII letters and digits.
#pragma once

#include <cstddef>
#include <cstdint>

// Copies the first word of `text` at or after `start` into `field` (capacity
// bytes, NUL included; a longer word is cut at the capacity) and returns the
// index where the following word begins, or 0 when no word follows. No word
// at or after `start`: the field becomes empty and the result is 0.
int16_t split_word(char* field, size_t capacity, const char* text, int16_t start);
