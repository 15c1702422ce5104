// The logged-on caller as the file and mail commands judge him: his account
// and its security level, and the leading number of a typed answer.
#pragma once

#include <cstddef>
#include <cstdint>

struct UserAccount;

// The account at call_state.user_index, or nullptr when there is none.
const UserAccount* caller_account();
// Its level; -1 (below every grant) when no account is logged on.
int16_t caller_level();
// The decimal value of the leading digits of `text` (0 when there are none),
// kept below 10000.
int16_t leading_number(const char* text);
