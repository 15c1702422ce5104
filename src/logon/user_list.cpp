/*
 * Shows a caller the names of the accounts, if their level allows it, and the system time. Both
 * print through the console and end with the same pause, which expert mode skips.
 */
#include "logon/user_list.h"

#include <cstring>

#include "config/tables.h"
#include "console/console.h"
#include "console/dialogue.h"
#include "console/shared_text.h"

namespace {
// From this entry on the list asks after every name but the last.
constexpr int16_t kNamesBeforeAsking = 21;
constexpr int16_t kTimeTextBytes = 80;

void pause_unless_expert() {
    if (call_state.expert_mode == 0)
        con_wait_enter(kPromptTimeoutMs);
}
}  // namespace

void user_list() {
    const int16_t ui = call_state.user_index;
    const UserAccount* caller =
        ui >= 0 && ui < host_config.user_count ? host_config.users[ui] : nullptr;
    // An index outside the table or an empty slot counts as kLevelUnused instead of being
    // dereferenced.
    const int16_t level = caller != nullptr ? caller->level : kLevelUnused;
    if (level < host_config.level_view) {
        con_newlines(3, kWithBell);
        con_print("\tSorry! Insufficient security to view User list.");
        con_newlines(2, kNoBell);
        pause_unless_expert();
        return;
    }
    con_newlines(3, kNoBell);
    con_print("\t\tCurrent User list : ");
    con_newlines(2, kNoBell);
    for (int16_t i = 0; i < host_config.user_count; ++i) {
        const UserAccount* u = host_config.users[i];
        if (u == nullptr)
            continue;
        con_print("\t\t");
        con_print(u->first_name);
        con_print(" ");
        con_print(u->last_name);
        con_newlines(1, kNoBell);
        // Counts table slots, not printed names. With 30 slots it asks after slots 21 to 29, and
        // not after the last, where nothing is left to continue; an empty slot is skipped without
        // asking.
        if (i + 1 >= kNamesBeforeAsking && i + 1 < host_config.user_count &&
            con_ask_continue() == -1)
            break;
    }
    pause_unless_expert();
}

void show_time() {
    // strncpy adds no NUL when it cuts a text, so byte 80 stays zero from this clearing. The
    // buffer is also the command line: command_pass empties it after this returns, or the date's
    // first letter would be looked up as a command.
    std::memset(call_state.response, 0, kTimeTextBytes);
    std::strncpy(call_state.response, date_text(), kTimeTextBytes - 1);
    con_print("\r\n\r\n\tCurrent system time is : ");
    con_print(call_state.response);
    con_newlines(1, kNoBell);
    pause_unless_expert();
}
