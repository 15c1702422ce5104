// The command loop of a call: the menu, one command line with a two-minute
// time-out, and the command its first letter names.
#include <cstring>

#include "calllog/call_log.h"
#include "config/cfg_load.h"
#include "config/tables.h"
#include "console/console.h"
#include "console/console_io.h"
#include "console/shared_text.h"
#include "files/directory.h"
#include "files/text_view.h"
#include "files/transfer.h"
#include "host/host_control.h"
#include "logon/user_list.h"
#include "mail/mail.h"
#include "platform/dos.h"
#include "screen/chat.h"
#include "serial/com.h"

namespace {

constexpr int16_t kCommandWidth = 70;
constexpr int32_t kMenuTimeoutMs = 120000;
constexpr int32_t kBulletinPauseMs = 60000;
constexpr int16_t kCommandLineBytes = 128;

bool remote_call() {
    return call_state.local_call == 0;
}

bool always() {
    return true;
}

bool may_boot() {
    const int16_t ui = call_state.user_index;
    if (!remote_call() || ui < 0 || ui >= host_config.user_count ||
        host_config.users[ui] == nullptr)
        return false;
    return host_config.users[ui]->level >= host_config.level_boot;
}

void empty_command_line() {
    std::memset(call_state.response, 0, kCommandLineBytes);
}

// The logoff dialogue; false when the caller goes back to the menu.
bool leave_call() {
    host_control.call_over = 1;
    if (goodbye() == -1) {
        host_control.call_over = 0;
        return false;
    }
    return true;
}

void cmd_bulletin() {
    if (show_text_file("KORVANEL.BUL", 0) == 0)
        con_wait_enter(kBulletinPauseMs);
}

void cmd_goodbye() {
    if (leave_call() && host_config.log_mode != 0)
        host_control.logoff_code = kLogoffNormal;
}

void cmd_enter_message() {
    enter_message(0);
}

void cmd_shell_and_line() {
    cmd_shell();
    if (remote_call())
        com_set_line(call_state.port, call_state.connect_rate, 'N', 8, 1);
}

void cmd_expert() {
    call_state.expert_mode = call_state.expert_mode != 0 ? 0 : 1;
}

// W: goodbye, hang-up, the log record closed, the configuration read again.
void cmd_warm_boot() {
    if (!leave_call())
        return;
    dos_report_call_end("warm boot");
    hang_up(call_state.port);
    if (host_config.log_mode != 0)
        log_logoff(kLogoffWarmBoot);
    tables_init(1);
    host_control.aborted = cfg_load(0) != 0 ? 1 : 0;
    host_control.call_pending = 0;
    call_state.expert_mode = 0;
}

struct Command {
    char key;
    bool (*allowed)();
    void (*run)();
};
constexpr Command kCommands[] = {
    {'B', always, cmd_bulletin},       {'C', always, cmd_change_directory},
    {'D', remote_call, cmd_download},  {'E', always, cmd_enter_message},
    {'G', always, cmd_goodbye},        {'H', always, show_help},
    {'?', always, show_help},          {'I', always, show_info},
    {'K', always, kill_mail},          {'L', always, cmd_list_directory},
    {'O', always, page_operator},      {'R', always, read_mail},
    {'S', always, cmd_shell_and_line}, {'T', always, cmd_type_file},
    {'U', remote_call, cmd_upload},    {'V', always, user_list},
    {'W', may_boot, cmd_warm_boot},    {'X', always, cmd_expert},
};

void silent_caller() {
    con_newlines(1, kWithBell);
    host_control.call_over = 1;
    empty_command_line();
    if (goodbye() == -1) {
        host_control.call_over = 0;
        return;
    }
    if (host_config.log_mode == 0)
        return;
    // A caller who dropped (when the site counts the carrier), or a call the
    // host ends because it is asked to, is off abnormally.
    host_control.logoff_code = con_call_lost() ? kLogoffCarrierLost : kLogoffAsleep;
}

}  // namespace

void command_pass() {
    // A host asked to end goes on to the goodbye without the menu, which
    // would only take of the time it has left.
    if (!con_stop_requested())
        show_menu();
    char* line = call_state.response;
    if (con_input(kCommandWidth, line, kEchoShow, kMenuTimeoutMs) == -1)
        silent_caller();
    if (str_equal_nocase(line, "TIME") != 0) {
        show_time();
        empty_command_line();
    }
    const char key = char_upper(line[0]);
    for (const Command& c : kCommands) {
        if (c.key == key) {
            if (c.allowed())
                c.run();
            break;
        }
    }
}
