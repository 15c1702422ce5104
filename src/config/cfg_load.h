// The configuration file KORVANEL.CFG: the loader and its line helpers.
#pragma once

#include <cstdint>

struct DosFile;

// A line holds at most 75 characters; longer lines come in 75-character pieces.
constexpr int kCfgLineSize = 76;
constexpr const char* kCfgFileName = "KORVANEL.CFG";

// Loads the configuration file from the current directory (first load: every
// keyword and the final checks) or from the home directory (reload: accounts,
// grants, event and log switch only). 0 on success; 1 with error_text set and
// the error printed on the local screen.
int16_t cfg_load(int16_t first_load);

// Where cfg_read_line is in the file: the number of the file's line that the
// last piece came from (1 for the first), for the operator's journal. A line
// longer than a piece keeps its number for each piece.
struct CfgPlace {
    int32_t line = 0;
    bool mid_line = false;  // the last piece did not end the line
};
extern CfgPlace cfg_place;

// Clears `line` (kCfgLineSize bytes) and reads the next line that is not a
// comment. 1 at the end of the file (error_text "Fatal File Error!\n\n"), else 0.
int16_t cfg_read_line(DosFile* file, char* line);

// Copies the line from `column` to its end, line-end characters included.
// `dest` holds at least kCfgLineSize bytes.
void cfg_rest_of_line(char* dest, const char* line, int16_t column);

// Replaces `line` by its string value starting at `column`: up to the first
// '#', trailing blanks, tabs and line-end characters removed.
void cfg_string_value(char* line, int16_t column);

// Copies the field at `position` into `field` (all zero bytes on entry, at
// least max_length + 1 of them) up to a separator (mode 1: blank or comma;
// mode 0: comma). Characters beyond max_length are dropped. Returns the
// position after the separator, or -1 when '#', CR, LF or the end of the line
// ended the field; position -1 returns -1 at once.
int16_t cfg_next_field(int16_t position, const char* line, char* field, int16_t max_length,
                       int16_t mode);

// A decimal number as the configuration reads it: optional leading white
// space, an optional sign, digits up to the first other character; no digits
// give 0. Saturates instead of overflowing.
int32_t cfg_number(const char* text);
