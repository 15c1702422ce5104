// The U command: one file from the caller into the caller's current
// directory. The file is received under a temporary name beside its place;
// only a transfer that went through replaces (or backs up) an existing file,
// so a failed upload never costs the old one.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "calllog/call_log.h"
#include "config/tables.h"
#include "console/console.h"
#include "console/console_io.h"
#include "console/modem.h"
#include "console/shared_text.h"
#include "console/timer.h"
#include "files/transfer.h"
#include "platform/dos.h"
#include "screen/screen.h"
#include "xmodem/xmodem.h"

namespace {

constexpr int16_t kNameChars = 12;
constexpr int32_t kPromptTimeoutMs = 60000;
constexpr int kWorkText = 0;
constexpr int kLogLine = 3;
constexpr int kAbortChoice = 9;
constexpr int kTempNames = 1000;
constexpr int16_t kFailed = 1;

struct BuiltIn {
    const char* notice;
    const char* title;
};
constexpr BuiltIn kBuiltIns[2] = {
    {"\n\n\tReady to receive %s using XModem/Xmodem CRC\n", " XModem / XModem CRC Upload "},
    {"\n\n\tReady to receive %s using 1K-XModem\n", " 1K-XModem Upload "},
};

bool yes(const char* answer) {
    return answer[0] == 'Y' || answer[0] == 'y';
}

// The part of the name before its first dot, then ".BAK".
void backup_name(const char* name, char* out, size_t capacity) {
    const size_t stem = std::strcspn(name, ".");
    std::snprintf(out, capacity, "%.*s.BAK", static_cast<int>(stem), name);
}

// A name of the current directory that nothing holds yet.
bool temp_name(char* out, size_t capacity) {
    for (int n = 0; n < kTempNames; ++n) {
        std::snprintf(out, capacity, "KVUP%04d.TMP", n);
        if (dos_plain_file(out) == 0)
            return true;
    }
    return false;
}

// Where the old file goes while the new one takes its name.
struct OldFile {
    bool present = false;  // a regular file is to be replaced
    bool backup = false;
    char aside[13] = {};  // its name meanwhile
};

// Moves the old file out of the way: to its backup name (a former backup is
// deleted first) or to a temporary name. false when it could not be moved.
bool move_aside(const char* name, OldFile* old) {
    if (!old->present)
        return true;
    if (old->backup) {
        backup_name(name, old->aside, sizeof old->aside);
        if (dos_exists(old->aside) != 0)
            dos_remove(old->aside);
    } else if (!temp_name(old->aside, sizeof old->aside)) {
        return false;
    }
    return dos_rename(name, old->aside) == 0;
}

// The new file has its name: a temporary old file goes.
void settle(OldFile* old) {
    if (old->present && !old->backup)
        dos_remove(old->aside);
}

void put_back(const char* name, OldFile* old) {
    if (old->present)
        dos_rename(old->aside, name);
}

// Receives into a temporary file and puts it in place; 0 when the file went
// through and has its name.
int16_t receive_built_in(const BuiltIn& how, const char* name, OldFile* old) {
    char temp[13] = {};
    DosFile* file = temp_name(temp, sizeof temp) ? dos_fopen(temp, "wb") : nullptr;
    if (file == nullptr)
        return kFailed;
    char* work = message_draft.lines[kWorkText];
    std::snprintf(work, kDraftLineSize, how.notice, name);
    upload_status_open(work);
    scr_window_title(2, how.title, scr_title_attr, 0);
    XmodemFile stream = xfer_file(file);
    int16_t result =
        xm_receive(&stream, com_put_wait, com_get_wait, xfer_status_update, xfer_no_abort);
    scr_window_close();
    if (dos_fclose(file) != 0 && result == XM_OK)
        result = XM_WRITE_ERROR;
    if (result != XM_OK) {
        // A new name keeps the whole blocks received; an old file stays as it was.
        if (old->present || dos_rename(temp, name) != 0)
            dos_remove(temp);
        return result;
    }
    if (!move_aside(name, old)) {
        dos_remove(temp);
        return kFailed;
    }
    if (dos_rename(temp, name) != 0) {
        put_back(name, old);
        dos_remove(temp);
        return kFailed;
    }
    settle(old);
    return XM_OK;
}

void receive_external(const ExternalProtocol* protocol, const char* name, OldFile* old) {
    char ready[kDraftLineSize] = {};
    std::snprintf(ready, sizeof ready, "\t\tReady to receive %s \r\n", name);
    xfer_announce_external(protocol, protocol->upload_batch, name, ready, "from", "using",
                           "Upload");

    // The old file waits aside; it comes back unless a new one arrived.
    const bool aside = move_aside(name, old);
    errno = 0;
    if (xfer_run_external(protocol->upload_batch, name) < 0) {
        char error[kDraftLineSize] = {};
        std::snprintf(error, sizeof error, "DOS error! %s\n",
                      std::strerror(errno != 0 ? errno : ENOENT));
        con_local_print(error);
    }
    if (!aside)
        return;
    if (dos_plain_file(name) == 1)
        settle(old);
    else
        put_back(name, old);
}

// The upload log line: "\tUpload of %s " and its ending.
void log_upload(const char* name, const char* ending) {
    if (host_config.log_mode == 0)
        return;
    char* log_line = message_draft.lines[kLogLine];
    std::snprintf(log_line, kDraftLineSize, "\tUpload of %s %s", name, ending);
    transfer_services.log(log_line);
}

}  // namespace

void cmd_upload() {
    const UserAccount* user = host_config.users[call_state.user_index];
    if (user->level < host_config.level_upload) {
        con_newlines(1, 1);
        con_print("\tSorry! Insufficient security to upload a file.");
        con_newlines(1, 0);
        if (call_state.expert_mode == 0)
            con_wait_enter(kPromptTimeoutMs);
        return;
    }
    char name[kNameChars + 1] = {};
    char* work = message_draft.lines[kWorkText];
    zero_fill(80, work);
    bool proceed = true;
    OldFile old;
    old.backup = true;

    int16_t input = 0;
    if (std::strlen(call_state.response) > 2) {
        take_command_argument(call_state.response, name, 2, kNameChars);
    } else {
        con_newlines(2, 0);
        con_print("\t\tEnter Filename to Upload : ");
        input = con_input(kNameChars, name, kEchoShow, kPromptTimeoutMs);
        con_newlines(1, 0);
    }
    const bool rejected = input != -1 && transfer_services.rejected(name) != 0;
    if (xfer_refuse_protected(name, "\tSorry! Insufficient security to upload this file.",
                              "Upload") != 0)
        return;
    if (input == -1 || rejected)
        return;

    DosFile* existing = dos_fopen(name, "rb");
    if (existing != nullptr) {
        dos_fclose(existing);
        con_newlines(1, 0);
        con_print("\t\tFile already exists!");
        con_newlines(2, 0);
        if (user->level < host_config.level_overwrite) {
            con_print("\tUnable to overwrite existing file.");
            con_newlines(1, 0);
            if (call_state.expert_mode == 0)
                con_wait_enter(kPromptTimeoutMs);
            return;
        }
        con_print("\t\tOverwrite existing file? (Y/N) : ");
        con_input(1, work, kEchoShow, kPromptTimeoutMs);
        if (yes(work)) {
            old.present = true;
            con_newlines(1, 0);
            con_print("\t\tMake a backup of the existing file? (Y/N) : ");
            con_input(1, work, kEchoShow, kPromptTimeoutMs);
            old.backup = yes(work);
        } else {
            proceed = false;
        }
        con_newlines(1, 0);
    }
    if (!proceed) {
        com_flush_input(call_state.port);
        return;
    }

    protocol_menu();
    char answer[2] = {};
    if (con_input(1, answer, kEchoShow, kPromptTimeoutMs) == -1) {
        com_flush_input(call_state.port);
        return;
    }
    const int choice = answer[0] >= '0' && answer[0] <= '9' ? answer[0] - '0' : 0;
    const bool valid = choice >= 1 && choice <= 2 + host_config.protocol_count;
    if (valid) {
        str_upper(name);
        // Only a regular file of its own is ever replaced; a link, a
        // directory or a device under the name is left alone.
        const int kind = dos_plain_file(name);
        if (kind < 0 || (kind == 1 && !old.present)) {
            con_newlines(1, 1);
            con_print("\tUpload -- FAILED!! --");
            log_upload(name, "failed\n");
        } else if (choice <= 2) {
            old.present = kind == 1;
            const int16_t result = receive_built_in(kBuiltIns[choice - 1], name, &old);
            con_newlines(1, 1);
            con_print(result == XM_OK ? "\tUpload Complete" : "\tUpload -- FAILED!! --");
            log_upload(name, result == XM_OK ? "successful\n" : "failed\n");
        } else {
            old.present = kind == 1;
            const ExternalProtocol* protocol = host_config.protocols[choice - 3];
            receive_external(protocol, name, &old);
            if (host_config.log_mode != 0) {
                char* log_line = message_draft.lines[kLogLine];
                std::snprintf(log_line, kDraftLineSize, "\tUpload of %s using%s\n", name,
                              protocol->name);
                transfer_services.log(log_line);
            }
            delay_ms(1000);
        }
    } else if (choice != kAbortChoice) {
        delay_ms(1000);
    }
    con_newlines(1, 0);
    if (call_state.expert_mode == 0)
        con_wait_enter(kPromptTimeoutMs);
    com_flush_input(call_state.port);
}
