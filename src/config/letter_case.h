// The letter case of texts: upper-casing and comparing without regard to
// case, for ASCII letters only (code page 437's other letters stay as they
// are). The configuration's keywords, the callers' names, the file names and
// the commands are all judged this way.
#pragma once

#include <cstdint>

// The upper-case form of an ASCII letter; any other character as it is.
char char_upper(char c);
// Turns every character of the text into upper case, in place; returns text.
char* str_upper(char* text);
// 1 when the two texts are equal without regard to the case of ASCII letters.
int16_t str_equal_nocase(const char* a, const char* b);
