// Message entry's parts: the addressee, the edit menu's operations on the
// draft (lines 0 .. last of message_draft) and the save.
#pragma once

#include <cstdint>

// Work buffer size of the edit operations.
constexpr int kWorkSize = 80;

// Asks for the addressee by first and last name (fields of 16 and 31 bytes):
// the index in users, -1 when not found or not answered, -2 for no name.
int16_t choose_recipient(char* first_name, char* last_name);
void list_message(int16_t kind, int16_t recipient, int16_t last, char* work);
// -1 on time-out, else 0; `work` then holds the inserted text (empty when
// nothing was inserted).
int16_t insert_message_line(int16_t last, char* work);
// -1 on time-out, else 0.
int16_t replace_in_line(int16_t last, char* work);
// -1 on time-out, 1 when a line was deleted, else 0.
int16_t delete_message_line(int16_t last, char* work);
// Appends the draft as a message of `kind` (to `recipient` for personal
// mail), flushed and committed to disk. 0, or 1 when it could not be written
// completely; the mail file is then as it was.
int16_t save_message(int16_t kind, int16_t recipient, int16_t last);
