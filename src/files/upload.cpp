// The U command: one file from the caller into the caller's current
// directory. The file is received without a name beside its place; only a
// transfer that went through replaces (or backs up) an existing file, so a
// failed upload never costs the old one and a crash leaves nothing behind.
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

// What becomes of the file an upload replaces.
struct OldFile {
    bool present = false;  // a regular file is to be replaced
    bool backup = false;
    char backup_name[13] = {};
};

// Receives into a file that has no name until the transfer went through, so
// a failed upload, or a crash at any moment, leaves the old file as it was
// (and nothing besides); 0 when the file went through and has its name.
int16_t receive_built_in(const BuiltIn& how, const char* name, OldFile* old) {
    DosFile* file = dos_fopen_unnamed(name, 0);
    if (file == nullptr)
        return kFailed;
    char* work = message_draft.lines[kWorkText];
    std::snprintf(work, kDraftLineSize, how.notice, name);
    upload_status_open(work);
    scr_window_title(2, how.title, scr_title_attr, 0);
    XmodemFile stream = xfer_file(file);
    int16_t result =
        xm_receive(&stream, com_put_call, com_get_wait, xfer_status_update, xfer_no_abort);
    scr_window_close();
    if (result == XM_OK) {
        if (dos_fname(file, name, old->present ? kDosNameReplace : kDosNameNew,
                      old->present && old->backup ? old->backup_name : nullptr) != 0)
            result = kFailed;
    } else if (!old->present) {
        // A new name keeps the whole blocks received.
        dos_fname(file, name, kDosNameNew, nullptr);
    }
    if (dos_fclose(file) != 0 && result == XM_OK)
        result = XM_WRITE_ERROR;
    return result;
}

// Copies the whole of `from` into a new file named `name`. 0, or 1.
int16_t restore_copy(DosFile* from, const char* name) {
    DosFile* out = dos_fopen_unnamed(name, 0);
    if (out == nullptr)
        return kFailed;
    char* chunk = message_draft.lines[kWorkText];
    bool ok = dos_fseek(from, 0, SEEK_SET) == 0;
    for (size_t n = 0; ok && (n = dos_fread(chunk, 1, kDraftLineSize, from)) > 0;)
        ok = dos_fwrite(chunk, 1, n, out) == n;
    ok = ok && dos_ferror(from) == 0 && dos_fname(out, name, kDosNameNew, nullptr) == 0;
    return dos_fclose(out) == 0 && ok ? 0 : kFailed;
}

// The batch file writes the name itself, so the name is made free for it:
// the old file moves to its backup name, or is held open without a name
// (so a crash leaves no copy of it behind). It comes back unless a new
// file arrived.
void receive_external(const ExternalProtocol* protocol, const char* name, OldFile* old) {
    char ready[kDraftLineSize] = {};
    std::snprintf(ready, sizeof ready, "\t\tReady to receive %s \r\n", name);
    xfer_announce_external(protocol, protocol->upload_batch, name, ready, "from", "using",
                           "Upload");

    DosFile* held = nullptr;
    bool moved = false;
    if (old->present && old->backup) {
        if (dos_exists(old->backup_name) != 0)
            dos_remove(old->backup_name);
        moved = dos_rename(name, old->backup_name) == 0;
    } else if (old->present) {
        held = dos_fopen(name, "rb");
        if (held != nullptr && dos_remove(name) != 0) {
            dos_fclose(held);
            held = nullptr;
        }
    }
    errno = 0;
    if (xfer_run_external(protocol->upload_batch, name) < 0) {
        char error[kDraftLineSize] = {};
        std::snprintf(error, sizeof error, "DOS error! %s\n",
                      std::strerror(errno != 0 ? errno : ENOENT));
        con_local_print(error);
    }
    const bool arrived = dos_plain_file(name) == 1;
    if (moved && !arrived)
        dos_rename(old->backup_name, name);
    if (held != nullptr) {
        if (!arrived)
            restore_copy(held, name);
        dos_fclose(held);
    }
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
        backup_name(name, old.backup_name, sizeof old.backup_name);
        // Only a regular file of its own is ever replaced; a link, a
        // directory or a device under the name is left alone, and so is a
        // file that would be its own backup (NAME.BAK).
        const int kind = dos_plain_file(name);
        const bool own_backup = kind == 1 && old.backup && std::strcmp(old.backup_name, name) == 0;
        if (kind < 0 || (kind == 1 && !old.present) || own_backup) {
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
