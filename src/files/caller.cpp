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

namespace {

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

int16_t same_text_nocase(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (upper(*a) != upper(*b))
            return 0;
    }
    return *a == *b ? 1 : 0;
}

int16_t leading_number(const char* text) {
    int value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > 9999)
            value = 9999;
    }
    return static_cast<int16_t>(value);
}
