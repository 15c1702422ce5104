// Small text helpers several modules share: the letter case (upper-casing in
// place, comparing without regard to case; kept with the configuration,
// which needs them too), the characters of a typed word, and the local date
// and time as the call log, the mail headers and the time command show it.
#pragma once

#include "config/letter_case.h"

// True for the characters words of a typed line are made of: ASCII letters
// and digits.
bool is_word_char(char c);

// The local date and time, "Www Mmm dd hh:mm:ss yyyy" and a line feed
// (25 characters, NUL-terminated). The text lives in one static buffer that
// the next call overwrites; callers may edit it (to cut the line feed).
char* date_text();
