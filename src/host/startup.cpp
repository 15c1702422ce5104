// Start-up: buffers and tables, the home directory, the configuration.
#include <cstring>

#include "calllog/call_log.h"
#include "config/cfg_defaults.h"
#include "config/cfg_error.h"
#include "config/cfg_load.h"
#include "config/tables.h"
#include "files/batch_caller.h"
#include "host/host_control.h"
#include "mail/mail_store.h"
#include "platform/conio.h"
#include "platform/dos.h"

namespace {

// A home directory must leave room in its 64-byte field for the
// separators and names that are appended to it.
constexpr size_t kMaxHomeChars = 62;

void clear_buffers() {
    std::memset(call_state.error_text, 0, sizeof call_state.error_text);
    std::memset(host_config.init_string, 0, sizeof host_config.init_string);
    std::memset(host_config.hangup_string, 0, sizeof host_config.hangup_string);
    std::memset(host_config.reset_string, 0, sizeof host_config.reset_string);
    std::memset(call_state.home_dir, 0, sizeof call_state.home_dir);
    std::memset(host_config.start_dir, 0, sizeof host_config.start_dir);
    std::memset(call_state.current_dir, 0, sizeof call_state.current_dir);
    std::memset(call_state.response, 0, sizeof call_state.response);
    std::memset(&message_draft, 0, sizeof message_draft);
}

void record_home_directory() {
    char path[256] = {};
    bool ok = dos_getcwd(-1, path, sizeof path) == 0 && std::strlen(path) <= kMaxHomeChars;
    if (ok) {
        std::memcpy(call_state.home_dir, path, std::strlen(path) + 1);
    } else if (host_control.aborted == 0) {
        cfg_error("Boot-Up path too long\n");
        host_control.aborted = 1;
    }
    call_state.boot_drive = static_cast<int16_t>(dos_getdrive());
}

}  // namespace

int16_t host_startup() {
    host_start_screen();
    call_state.local_call = 0;

    host_control.aborted = 0;
    clear_buffers();
    if (tables_init(0) != 0)
        host_control.aborted = 1;

    cfg_set_defaults();
    record_home_directory();
    dos_set_home_guard(host_file_guard);

    if (host_control.aborted == 0 && cfg_load(1) != 0)
        host_control.aborted = 1;
    // Nobody at the keyboard: a caller who pages hears at once that the
    // operator is unavailable instead of waiting out the bells.
    const char* operator_here = dos_getenv(kOperatorVariable);
    if (operator_here != nullptr && std::strcmp(operator_here, "ABSENT") == 0)
        host_config.chat_enabled = 0;

    // What a crashed run left is put right before anything can touch it:
    // files of the home directory it was replacing, then its call record,
    // which goes into the log whether or not logging is on and even after a
    // failed step.
    char record[80];
    if (call_state.home_dir[0] != '\0') {
        dos_finish_replace(call_state.home_dir);
        mail_report_leftovers();
        if (home_path(record, sizeof record, kCallRecordName) == 0 && dos_exists(record) != 0)
            log_merge();
    }

    if (host_config.debug == 1)
        cprintf("Debug ON\n");
    return host_control.aborted;
}
