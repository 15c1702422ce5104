#include "logon/logon.h"

#include <cstring>

#include "calllog/call_log.h"
#include "config/tables.h"
#include "console/console.h"
#include "console/dialogue.h"
#include "console/modem.h"
#include "console/shared_text.h"
#include "logon/split_word.h"
#include "platform/dos.h"
#include "platform/state_reset.h"

namespace {

constexpr int16_t kLineWidth = 60;
constexpr int16_t kPasswordWidth = 9;

// The working fields of one logon. Each holds one character more than the
// account field it is compared with, so a typed word longer than that field
// is cut to a length no account has and matches nothing. The password and
// the line it may stand in are wiped when the logon ends.
struct LogonFields {
    char line[kLineWidth + 1];
    char first[sizeof(UserAccount::first_name) + 1];
    char last[sizeof(UserAccount::last_name) + 1];
    char password[kPasswordWidth + 1];
};
LogonFields f;

void wipe(char* buffer, size_t size) {
    volatile char* p = buffer;
    for (size_t i = 0; i < size; ++i)
        p[i] = '\0';
}

int16_t finish(int16_t result) {
    wipe(f.password, sizeof f.password);
    wipe(f.line, sizeof f.line);
    return result;
}

bool logging() {
    return host_config.log_mode != 0;
}

int16_t find_account() {
    int16_t found = -1;
    for (int16_t i = 0; i < host_config.user_count; ++i) {
        const UserAccount* u = host_config.users[i];
        if (u != nullptr && str_equal_nocase(f.first, u->first_name) != 0 &&
            str_equal_nocase(f.last, u->last_name) != 0)
            found = i;  // the later of equal names wins
    }
    return found;
}

// The line of the call learns of the refusal, with the names in capitals as
// the call record has them.
void report_refusal() {
    str_upper(f.first);
    str_upper(f.last);
    dos_report_logon_failed(f.first, f.last);
}

}  // namespace

template struct ResetFresh<f>;

int16_t logon() {
    std::memset(&f, 0, sizeof f);
    if (call_state.port != nullptr)
        com_flush_input(call_state.port);

    int16_t next = 0;
    for (;;) {
        con_newlines(1, kNoBell);
        con_print("    Enter First Name : ");
        const int16_t read = con_input(kLineWidth, f.line, kEchoHideFromWord3, kPromptTimeoutMs);
        if (f.line[0] == '\0' && call_state.local_call != 0)
            return finish(kLogonOperatorQuit);
        if (read == -1)
            return finish(kLogonFailed);
        if (f.line[0] == '\0')
            continue;
        next = split_word(f.first, sizeof f.first, f.line, 0);
        break;
    }

    if (next == 0) {
        std::memset(f.line, 0, sizeof f.line);
        con_print("    Enter Last Name  : ");
        if (con_input(kLineWidth, f.line, kEchoHideFromWord2, kPromptTimeoutMs) == -1)
            return finish(kLogonFailed);
    }
    next = split_word(f.last, sizeof f.last, f.line, next);

    if (logging())
        log_logon(f.first, f.last);

    const int16_t account = find_account();
    if (account < 0) {
        con_newlines(2, kNoBell);
        con_print("\tSorry - you are not registered here!");
        con_newlines(2, kNoBell);
        if (logging()) {
            log_write("\tNo such user account!\n");
            log_logoff(kLogoffNoLine);
        }
        report_refusal();
        return finish(kLogonFailed);
    }

    int16_t read = 0;
    if (next != 0) {
        split_word(f.password, sizeof f.password, f.line, next);
    } else {
        con_print("    Enter Password : ");
        read = con_input(kPasswordWidth, f.password, kEchoMask, kPromptTimeoutMs);
    }
    con_newlines(1, kNoBell);
    if (read == -1) {
        if (logging())
            log_logoff(kLogoffNoLine);
        return finish(kLogonFailed);
    }

    if (str_equal_nocase(f.password, host_config.users[account]->password) != 0)
        return finish(account);
    con_print("\r\n\r\n\t\tInvalid Logon!!\r\n\r\n");
    if (logging()) {
        log_write("\tPassword failure!\n");
        log_logoff(kLogoffNoLine);
    }
    report_refusal();
    return finish(kLogonFailed);
}
