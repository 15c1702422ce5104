// Small text helpers several modules share: upper-casing in place, comparing
// without regard to case, the characters of a typed word, and the local date
// and time as the call log, the mail headers and the time command show it.
#pragma once

// Turns every character of the text into upper case, in place; returns text.
char* str_upper(char* text);
// 1 when the two texts are equal without regard to the case of ASCII letters.
int str_equal_nocase(const char* a, const char* b);
// True for the characters words of a typed line are made of: ASCII letters
// and digits.
bool is_word_char(char c);

// The local date and time, "Www Mmm dd hh:mm:ss yyyy" and a line feed
// (25 characters, NUL-terminated). The text lives in one static buffer that
// the next call overwrites; callers may edit it (to cut the line feed).
char* date_text();
