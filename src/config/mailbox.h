// The base name of a user's mail file.
#pragma once

struct UserAccount;

// Fills `mailbox` from the names: the first name's first 8 characters, then
// the last name's until 8 are reached. Letter case stays as written.
void user_mailbox(UserAccount* user);
