// Mail: the new-mail notice, reading, writing, killing and the goodbye.
#pragma once

#include <cstdint>

// The new-mail notice for the caller `user_index`, once after logon.
void mail_notice();
// The R command (reads the menu line in the response buffer).
void read_mail();
// The E command (0) and the goodbye's comment to the operator (1).
void enter_message(int16_t direct_comment);
// The K command (reads the menu line in the response buffer).
void kill_mail();
// The logoff dialogue: -1 when the caller returns to the menu, 0 when the
// goodbye text has been shown and the call is to end.
int16_t goodbye();
