// Small text helpers several modules share: upper-casing in place and the
// local date and time as the call log, the mail headers and the time command
// show it.
#pragma once

// Turns every character of the text into upper case, in place; returns text.
char* str_upper(char* text);

// The local date and time, "Www Mmm dd hh:mm:ss yyyy" and a line feed
// (25 characters, NUL-terminated). The text lives in one static buffer that
// the next call overwrites; callers may edit it (to cut the line feed).
char* date_text();
