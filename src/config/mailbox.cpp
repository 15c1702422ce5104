/*
 * Joins first and last name into eight characters at most, "Al" and "Johnson" giving "AlJohnso";
 * zeroing first leaves the terminator in place.
 */
#include "config/mailbox.h"

#include <cstring>

#include "config/tables.h"

void user_mailbox(UserAccount* user) {
    constexpr size_t kMailboxChars = sizeof user->mailbox - 1;
    std::memset(user->mailbox, 0, sizeof user->mailbox);
    size_t n = 0;
    for (const char* s = user->first_name; *s != '\0' && n < kMailboxChars; ++s)
        user->mailbox[n++] = *s;
    for (const char* s = user->last_name; *s != '\0' && n < kMailboxChars; ++s)
        user->mailbox[n++] = *s;
}
