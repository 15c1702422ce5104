// The logged-on caller as the file and mail commands judge him: his account
// and its security level, and the few text helpers they share.
#pragma once

#include <cstddef>
#include <cstdint>

struct UserAccount;

// The account at call_state.user_index, or nullptr when there is none.
const UserAccount* caller_account();
// Its level; -1 (below every grant) when no account is logged on.
int16_t caller_level();
// 1 when the texts are equal without regard to ASCII letter case.
int16_t same_text_nocase(const char* a, const char* b);
// The decimal value of the leading digits of `text` (0 when there are none),
// kept below 10000.
int16_t leading_number(const char* text);
