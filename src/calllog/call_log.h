// The call log: the record of the current call in KORVANEL.TMP, written line
// by line and committed at once, and put at the front of KORVANEL.LOG when the
// call ends. Both files live in the home directory.
#pragma once

#include <cstddef>
#include <cstdint>

struct DosFile;

constexpr const char* kCallRecordName = "KORVANEL.TMP";
constexpr const char* kCallLogName = "KORVANEL.LOG";
// The next log while a merge builds it; replaces KORVANEL.LOG when complete.
constexpr const char* kCallLogNextName = "KORVANEL.NEW";

// Logoff codes.
constexpr int16_t kLogoffNormal = 0;
constexpr int16_t kLogoffCarrierLost = 1;
constexpr int16_t kLogoffAsleep = 2;
constexpr int16_t kLogoffNoLine = 4;
constexpr int16_t kLogoffWarmBoot = 6;

// Opens the call record and writes the logon line (names in capitals, in place).
void log_logon(char* first_name, char* last_name);
// Appends `text` unchanged to the open call record and commits it.
void log_write(const char* text);
// Writes the logoff line of `code`, closes the record and merges it into the log.
// A record that cannot be opened, written or merged leaves the call as it
// is; the host's standard error says so, once per call.
void log_logoff(int16_t code);

// Merges a record left in KORVANEL.TMP first, then opens a new one as
// call_state.call_record (none when it cannot be opened).
void log_open_record();
// Puts KORVANEL.TMP in front of KORVANEL.LOG. The new log is built in
// KORVANEL.NEW, committed, and renamed over the log; only then is the record
// deleted, so a crash at any moment loses no record (at worst the last one
// appears twice). 0, or 1 when the record stays where it was.
int16_t log_merge();
// Writes out the file's buffer and commits its length and contents to disk.
// 0, or 1 when that failed.
int16_t log_commit(DosFile* file);

// `out` (capacity bytes) = home_dir, a backslash unless it already ends in
// one, then `name`. 0, or 1 when it does not fit (out is then empty).
int16_t home_path(char* out, size_t capacity, const char* name);
