/*
 * Resolves the logged-on caller to an account and level, and parses leading digits.
 */
#include "files/caller.h"

#include "config/tables.h"

const UserAccount* caller_account() {
    const int16_t i = call_state.user_index;
    if (i < 0 || i >= host_config.user_count || i >= kMaxUsers)
        return nullptr;
    return host_config.users[i];
}

int16_t caller_level() {
    const UserAccount* user = caller_account();
    return user != nullptr ? user->level : kLevelUnused;
}

int16_t leading_number(const char* text) {
    int value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        // Clamping after each digit keeps value from overflowing however long the text: 12345 goes
        // 1234, 12345, then 9999.
        if (value > 9999)
            value = 9999;
    }
    return static_cast<int16_t>(value);
}
