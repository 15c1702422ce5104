// The U command: one file from the caller into the caller's current
// directory. The file is received without a name beside its place; only a
// transfer that went through replaces (or backs up) an existing file, so a
// failed upload never costs the old one and a crash leaves nothing behind.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "config/tables.h"
#include "console/console.h"
#include "console/console_io.h"
#include "console/dialogue.h"
#include "console/modem.h"
#include "console/shared_text.h"
#include "console/timer.h"
#include "files/transfer.h"
#include "files/transfer_common.h"
#include "platform/dos.h"
#include "screen/screen.h"
#include "xmodem/xmodem.h"

namespace {

constexpr int kAbortChoice = 9;
constexpr int16_t kFailed = 1;
constexpr int32_t kInvalidChoicePauseMs = 1000;

constexpr TransferWay kUpload = {
    "Upload",
    "\t\tEnter Filename to Upload : ",
    "\tSorry! Insufficient security to upload this file.",
    "\tUpload Complete",
    "\tUpload -- FAILED!! --",
    "from",
    "using",
};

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
    bool backup = true;
    char backup_name[13] = {};
};

// Receives into a file that has no name until the transfer went through, so
// a failed upload, or a crash at any moment, leaves the old file as it was
// (and nothing besides); 0 when the file went through and has its name.
int16_t receive_built_in(const BuiltIn& how, const char* name, OldFile* old) {
    ScopedClose file(dos_fopen_unnamed(name, 0));
    if (file.get() == nullptr)
        return kFailed;
    char* work = message_draft.lines[kWorkText];
    std::snprintf(work, kDraftLineSize, how.notice, name);
    upload_status_open(work);
    scr_window_title(2, how.title, scr_title_attr, 0);
    XmodemFile stream = xfer_file(file.get());
    int16_t result =
        xm_receive(&stream, com_put_call, com_get_wait, xfer_status_update, xfer_no_abort);
    scr_window_close();
    if (result == XM_OK) {
        if (dos_fname(file.get(), name, old->present ? kDosNameReplace : kDosNameNew,
                      old->present && old->backup ? old->backup_name : nullptr) != 0)
            result = kFailed;
    } else if (!old->present) {
        // A new name keeps the whole blocks received.
        dos_fname(file.get(), name, kDosNameNew, nullptr);
    }
    if (file.close() != 0 && result == XM_OK)
        result = XM_WRITE_ERROR;
    return result;
}

// Copies the whole of `from` into a new file named `name`. 0, or 1.
int16_t restore_copy(DosFile* from, const char* name) {
    ScopedClose out(dos_fopen_unnamed(name, 0));
    if (out.get() == nullptr)
        return kFailed;
    char* chunk = message_draft.lines[kWorkText];
    bool ok = dos_fseek(from, 0, SEEK_SET) == 0;
    for (size_t n = 0; ok && (n = dos_fread(chunk, 1, kDraftLineSize, from)) > 0;)
        ok = dos_fwrite(chunk, 1, n, out.get()) == n;
    ok = ok && dos_ferror(from) == 0 && dos_fname(out.get(), name, kDosNameNew, nullptr) == 0;
    return out.close() == 0 && ok ? 0 : kFailed;
}

// The batch file writes the name itself, so the name is made free for it:
// the old file moves to its backup name, or is held open without a name
// (so a crash leaves no copy of it behind). It comes back unless a new
// file arrived.
void receive_external(const ExternalProtocol* protocol, const char* name, OldFile* old) {
    char ready[kDraftLineSize] = {};
    std::snprintf(ready, sizeof ready, "\t\tReady to receive %s \r\n", name);
    xfer_announce_external(kUpload, protocol, protocol->upload_batch, name, ready);

    bool moved = false;
    if (old->present && old->backup) {
        if (dos_exists(old->backup_name) != 0)
            dos_remove(old->backup_name);
        moved = dos_rename(name, old->backup_name) == 0;
    }
    ScopedClose held(old->present && !old->backup ? dos_fopen(name, "rb") : nullptr);
    if (held.get() != nullptr && dos_remove(name) != 0)
        held.close();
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
    if (held.get() != nullptr && !arrived)
        restore_copy(held.get(), name);
}

// An existing file: one that can be opened for reading (closed at once).
bool exists(const char* name) {
    const ScopedClose file(dos_fopen(name, "rb"));
    return file.get() != nullptr;
}

// "File already exists!" and, for a caller who may overwrite it, whether to
// and whether to keep a backup. 1 when the command ends here (after the
// input flush when the answer was not Y), else 0.
int16_t ask_about_existing(const UserAccount* user, OldFile* old) {
    con_newlines(1, kNoBell);
    con_print("\t\tFile already exists!");
    con_newlines(2, kNoBell);
    if (user->level < host_config.level_overwrite) {
        con_print("\tUnable to overwrite existing file.");
        con_newlines(1, kNoBell);
        if (call_state.expert_mode == 0)
            con_wait_enter(kPromptTimeoutMs);
        return 1;
    }
    char* work = message_draft.lines[kWorkText];
    con_print("\t\tOverwrite existing file? (Y/N) : ");
    con_input(1, work, kEchoShow, kPromptTimeoutMs);
    old->present = yes(work);
    if (old->present) {
        con_newlines(1, kNoBell);
        con_print("\t\tMake a backup of the existing file? (Y/N) : ");
        con_input(1, work, kEchoShow, kPromptTimeoutMs);
        old->backup = yes(work);
    }
    con_newlines(1, kNoBell);
    if (old->present)
        return 0;
    xfer_flush_input();
    return 1;
}

// Carries out a valid choice for the upper-cased name and tells how it went.
// Only a regular file of its own is ever replaced; a link, a directory or a
// device under the name is left alone, and so is a file that would be its
// own backup (NAME.BAK).
void receive(int16_t choice, const char* name, OldFile* old) {
    backup_name(name, old->backup_name, sizeof old->backup_name);
    const int kind = dos_plain_file(name);
    const bool own_backup = kind == 1 && old->backup && std::strcmp(old->backup_name, name) == 0;
    if (kind < 0 || (kind == 1 && !old->present) || own_backup) {
        xfer_report_built_in(kUpload, name, kFailed);
        return;
    }
    old->present = kind == 1;
    if (choice <= 2) {
        xfer_report_built_in(kUpload, name, receive_built_in(kBuiltIns[choice - 1], name, old));
        return;
    }
    const ExternalProtocol* protocol = xfer_external_protocol(choice);
    receive_external(protocol, name, old);
    xfer_report_external(kUpload, name, protocol);
}

}  // namespace

void cmd_upload() {
    const UserAccount* user = host_config.users[call_state.user_index];
    if (user->level < host_config.level_upload) {
        xfer_refuse("\tSorry! Insufficient security to upload a file.");
        return;
    }
    char name[kTransferNameChars + 1] = {};
    const int16_t input = xfer_take_name(kUpload, name);
    // The protected names are refused even when the prompt timed out.
    const bool rejected = input != -1 && transfer_services.rejected(name) != 0;
    if (xfer_refuse_protected(name, kUpload) != 0 || input == -1 || rejected)
        return;
    OldFile old;
    if (exists(name) && ask_about_existing(user, &old) != 0)
        return;

    const int16_t choice = xfer_choose_protocol();
    if (choice == -1) {
        xfer_flush_input();
        return;
    }
    if (xfer_choice_valid(choice) != 0) {
        str_upper(name);
        receive(choice, name, &old);
    } else if (choice != kAbortChoice) {
        delay_ms(kInvalidChoicePauseMs);
    }
    xfer_finish();
}
