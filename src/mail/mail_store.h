// The mail store: the three kinds of mail, the file of each in the home
// directory, and whether mail of a kind is waiting.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int16_t kMailNone = -1;
constexpr int16_t kMailPersonal = 0;
constexpr int16_t kMailPublic = 1;
constexpr int16_t kMailComments = 2;

// The kind an answer letter names (P, U or C in either case), else kMailNone.
int16_t mail_kind_of(char answer);
// The file name of a kind: the mailbox of account `account` followed by ".KV"
// for personal mail, PUBLIC.KV, COMMENTS.KV. 0, or 1 when there is no such
// account (out is then empty). `out` holds at least 13 bytes.
int16_t mail_file_name(int16_t kind, int16_t account, char* out, size_t capacity);
// The full path of that file (home directory rule). 0, or 1.
int16_t mail_path(int16_t kind, int16_t account, char* out, size_t capacity);
// 1 when the file of the kind can be opened for reading, else 0.
int16_t mail_waiting(int16_t kind, int16_t account);

// At start-up: tells the operator (standard error) of mail files that an
// interrupted save of an earlier version left under its scratch names
// KORVANEL.MOL and KORVANEL.MNW. They are only ever kept: which mail file
// they belong to is not known.
void mail_report_leftovers();

// Room for any mail path: the longest home directory, a backslash, an 8.3
// name and the NUL.
constexpr size_t kMailPathSize = 62 + 1 + 12 + 1;
