// The file names a caller may give to T, D and U.
#pragma once

#include <cstdint>

// 1 (after telling the caller) when the name is not a bare file name of 1 to
// 12 characters, else 0.
int16_t check_transfer_name(const char* name);
// 1 when `name` in the caller's current directory is one of the host's own
// files that the caller may not read or replace, else 0: KORVANEL.CFG and
// KVREMOTE.BAT in every directory for every caller; and, for a caller below
// level_sysop whose current directory is the home directory, KORVANEL.*
// (texts, log, call record), *.KV (mail) and the .BAT file of every external
// protocol's download and upload batch. The name is judged as typed and, when
// the file exists, by the name it has in the directory and by the file it
// reaches: a link or a second name (a hard link, another drive on the same
// directory) of such a file of the home directory is protected as the file
// itself, from whatever directory.
int16_t host_file_protected(const char* name);
// 1 when the name, in any letter case, is KORVANEL.CFG or KVREMOTE.BAT,
// which no caller may transfer, else 0.
int16_t host_file_always_protected(const char* name);
