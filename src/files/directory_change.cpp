// The C command: moving the caller to another drive or directory within the
// operator's grants. Every path goes through the DOS layer, which resolves
// inside the mounted drives only; the grants decide among those directories.
#include <cstring>

#include "config/letter_case.h"
#include "config/tables.h"
#include "console/console.h"
#include "console/dialogue.h"
#include "files/caller.h"
#include "files/directory.h"
#include "platform/dos.h"

// Two literals joined by the compiler into the one text the caller sees.
const char* const kInvalidDriveText =
    "\t\t\tInvalid Drive sp"
    "ecification!";

namespace {

constexpr int16_t kPathMax = 63;

const char* const kReasonTexts[] = {
    "",
    kInvalidDriveText,
    "\t\t\t\tUnable to access drive!",
    "\t\t\tUnable to access path!",
    "\t\tDirectory change failed - path not found!",
    "\tSorry - insufficient security to access new path",
};
constexpr int16_t kBadDrive = 1;
constexpr int16_t kNoDrive = 2;
constexpr int16_t kNoPath = 3;
constexpr int16_t kNotFound = 4;
constexpr int16_t kNoGrant = 5;

int16_t refuse_directory() {
    dos_chdir(call_state.current_dir);
    return -1;
}

// The drive part of a path that names one ("D:..."), or the reason it fails.
int16_t change_drive(const char* path) {
    const char letter = char_upper(path[0]);
    if (letter < 'A' || letter > 'Z')
        return kBadDrive;
    if (host_config.access_count > 0 && drive_allowed(letter) == -1)
        return kNoGrant;
    const int drive = letter - 'A';
    dos_setdrive(drive);
    if (dos_getdrive() != drive)
        return kNoDrive;
    // A drive name alone (or followed by anything but a backslash) moves to
    // that drive's current directory.
    if (path[2] == '\\' && dos_chdir(path) != 0)
        return kNoPath;
    return directory_allowed() == -1 ? kNoGrant : 0;
}

}  // namespace

int16_t drive_allowed(char letter) {
    const int16_t level = caller_level();
    for (int16_t i = 0; i < host_config.access_count && i < kMaxAccess; ++i) {
        const PathAccess* grant = host_config.access[i];
        if (grant == nullptr || std::strlen(grant->path) != 2 ||
            char_upper(grant->path[0]) != letter)
            continue;
        return level < grant->level ? -1 : 1;
    }
    return 1;
}

int16_t directory_allowed() {
    char cwd[kPathMax + 1];
    // A directory whose name does not fit cannot be judged: refused.
    if (dos_getcwd(-1, cwd, sizeof cwd) != 0)
        return refuse_directory();
    if (str_equal_nocase(cwd, host_config.start_dir) != 0)
        return 1;
    const int16_t level = caller_level();
    for (int16_t i = 0; i < host_config.access_count && i < kMaxAccess; ++i) {
        const PathAccess* grant = host_config.access[i];
        if (grant == nullptr || str_equal_nocase(grant->path, cwd) == 0)
            continue;
        return level >= grant->level ? 1 : refuse_directory();
    }
    if (host_config.default_access_level >= 0 && level < host_config.default_access_level)
        return refuse_directory();
    return 1;
}

int16_t change_directory_to(const char* path) {
    int16_t reason = 0;
    if (path[0] != '\0' && path[1] == ':') {
        reason = change_drive(path);
        if (reason != 0)
            dos_setdrive(call_state.current_drive);
    } else if (dos_chdir(path) != 0) {
        reason = kNotFound;
    } else if (directory_allowed() == -1) {
        reason = kNoGrant;
    }
    char cwd[kPathMax + 1];
    if (reason == 0 && dos_getcwd(-1, cwd, sizeof cwd) != 0) {
        // Judged already; a name too long to hold is refused there.
        refuse_directory();
        dos_setdrive(call_state.current_drive);
        reason = kNoGrant;
    }
    if (reason != 0) {
        con_newlines(2, kWithBell);
        con_print(kReasonTexts[reason]);
        con_newlines(2, kNoBell);
        return -1;
    }
    std::memcpy(call_state.current_dir, cwd, sizeof cwd);
    call_state.current_drive = static_cast<int16_t>(dos_getdrive());
    return 0;
}

void cmd_change_directory() {
    char input[kPathMax + 1];
    char path[kPathMax + 1];
    zero_fill(sizeof input, input);
    zero_fill(sizeof path, path);
    const int16_t level_chdir = host_config.level_chdir;
    if (level_chdir < 0 || level_chdir > 10) {
        con_newlines(4, kWithBell);
        con_print("\t\tChange Directory function not enabled by SysOp");
        con_newlines(2, kNoBell);
    } else if (caller_level() < level_chdir) {
        con_newlines(4, kWithBell);
        con_print("\tSorry - You do not have permission to Change Directories");
        con_newlines(2, kNoBell);
    } else {
        if (std::strlen(call_state.response) > 2) {
            take_command_argument(call_state.response, input, 2, kPathMax);
        } else {
            con_newlines(3, kNoBell);
            con_print(" Enter new path : ");
            // Whatever was typed when the input ended is used, also after a time-out.
            if (call_state.local_call != 0)
                local_input(kPathMax, input, 1);
            else
                con_input(kPathMax, input, kEchoShow, kPromptTimeoutMs);
        }
        if (input[0] == '\0') {
            con_newlines(1, kNoBell);
        } else {
            const size_t word = std::strcspn(input, " ");
            std::memcpy(path, input, word);
            if (change_directory_to(path) == 0) {
                con_newlines(3, kNoBell);
                con_print("\t\tDirectory change successful");
                con_newlines(2, kNoBell);
            }
        }
    }
    if (call_state.expert_mode == 0)
        con_wait_enter(kPauseTimeoutMs);
    call_state.response[0] = '\0';
}
