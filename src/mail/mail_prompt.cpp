/*
 * Gets the letter a mail command works on, from the command line if it carries one, otherwise by
 * showing the menu and waiting for a key.
 */
#include "mail/mail_prompt.h"

#include <cstring>

#include "config/tables.h"
#include "console/console.h"
#include "console/dialogue.h"

int16_t mail_read_key(char* answer) {
    if (call_state.local_call != 0) {
        // A local call reports 0 whatever was typed, so callers must also cope with an empty
        // answer.
        local_input(1, answer, 1);
        return 0;
    }
    return con_input(1, answer, kEchoShow, kPromptTimeoutMs);
}

int16_t mail_choose(const char* const* menu, size_t lines, char* answer) {
    if (std::strlen(call_state.response) >= 3) {
        take_command_argument(call_state.response, answer, 2, 1);
        return 0;
    }
    for (size_t i = 0; i < lines; ++i)
        con_print(menu[i]);
    const int16_t result = mail_read_key(answer);
    con_newlines(1, kNoBell);
    return result;
}
