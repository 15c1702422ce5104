// The S command: the command interpreter for the caller. A remote caller
// gets KVREMOTE.BAT of the current directory, run with the port and the
// connection rate on the caller's line while the port's interrupt handling
// is suspended; the operator at the host keyboard gets the local shell.
#include <cstdio>

#include "config/tables.h"
#include "console/console.h"
#include "console/console_io.h"
#include "console/dialogue.h"
#include "files/batch_caller.h"
#include "files/local_shell.h"
#include "files/transfer.h"
#include "platform/dos.h"
#include "serial/com.h"

namespace {

void refuse(const char* text) {
    con_newlines(2, kNoBell);
    con_print(text);
    con_newlines(2, kNoBell);
    if (call_state.expert_mode == 0)
        con_wait_enter(kPromptTimeoutMs);
}

}  // namespace

void cmd_shell() {
    char* command = message_draft.lines[kWorkText];
    char* numbers = message_draft.lines[kNumberLine];
    command[0] = '\0';
    numbers[0] = '\0';
    const UserAccount* user = host_config.users[call_state.user_index];
    if (user->level < host_config.level_shell) {
        refuse("\tInsufficient security to execute a DOS Shell.");
        return;
    }
    if (call_state.local_call != 0) {
        local_shell();
        return;
    }
    SerialPort* port = call_state.port;
    com_drain(port);
    DosFile* batch = dos_fopen("KVREMOTE.BAT", "rb");
    if (batch == nullptr) {
        refuse("\tCould not find KVREMOTE.BAT");
        return;
    }
    dos_fclose(batch);
    com_suspend(port);
    std::snprintf(numbers, kDraftLineSize, "%d %ld", host_config.com_port,
                  static_cast<long>(call_state.connect_rate));
    std::snprintf(command, kDraftLineSize, "KVREMOTE.BAT %.20s", numbers);
    char shown[kDraftLineSize + 2] = {};
    std::snprintf(shown, sizeof shown, "%s\n", command);
    con_local_print(shown);
    dos_system(command, batch_flags(1));
    dos_system("CTTY CON", 0);
    com_resume(port);
}
