#include "files/transfer_name.h"

#include <cstdio>
#include <cstring>

#include "calllog/call_log.h"
#include "config/letter_case.h"
#include "config/tables.h"
#include "console/console.h"
#include "console/dialogue.h"
#include "files/caller.h"
#include "platform/dos.h"

namespace {

constexpr size_t kNameMax = 12;

// Protected from every caller in every directory.
constexpr const char* kAlwaysProtected[] = {"KORVANEL.CFG", "KVREMOTE.BAT"};

// The name split at its last dot: base and extension (without the dot).
struct NameParts {
    char base[kNameMax + 1] = {};
    char ext[kNameMax + 1] = {};
};

NameParts split_name(const char* name) {
    NameParts parts;
    const char* dot = std::strrchr(name, '.');
    const size_t base_len = dot != nullptr ? static_cast<size_t>(dot - name) : std::strlen(name);
    std::snprintf(parts.base, sizeof parts.base, "%.*s",
                  static_cast<int>(base_len < kNameMax ? base_len : kNameMax), name);
    if (dot != nullptr)
        std::snprintf(parts.ext, sizeof parts.ext, "%s", dot + 1);
    return parts;
}

// The host's own files of the home directory: its configuration, texts, log
// and call record (KORVANEL.*), the mail files (*.KV) and the batch files of
// the external protocols, which it runs.
bool home_file_name(const char* name) {
    const NameParts parts = split_name(name);
    if (str_equal_nocase(parts.base, "KORVANEL") != 0 || str_equal_nocase(parts.ext, "KV") != 0)
        return true;
    if (str_equal_nocase(parts.ext, "BAT") == 0)
        return false;
    for (int16_t i = 0; i < host_config.protocol_count && i < kMaxProtocols; ++i) {
        const ExternalProtocol* p = host_config.protocols[i];
        if (p == nullptr)
            continue;
        if (str_equal_nocase(parts.base, p->download_batch) != 0 ||
            str_equal_nocase(parts.base, p->upload_batch) != 0)
            return true;
    }
    return false;
}

// 1 when the current directory is the home directory, by whatever drive.
bool in_home_directory() {
    return dos_same_file(".", call_state.home_dir) == 1;
}

// 1 when the existing file `name` is, by whatever name or link leads to it,
// one of the files of the home directory that are protected from this
// caller: KORVANEL.CFG and KVREMOTE.BAT from everyone, the host's other own
// files from callers below level_sysop.
bool reaches_home_file(const char* name, bool sysop) {
    char pattern[sizeof call_state.home_dir + 4];
    if (home_path(pattern, sizeof pattern, "*.*") != 0)
        return false;
    DosFindData found{};
    for (int rc = dos_findfirst(pattern, &found, 0); rc == 0; rc = dos_findnext(&found)) {
        if (host_file_always_protected(found.name) == 0 && (sysop || !home_file_name(found.name)))
            continue;
        char path[sizeof call_state.home_dir + sizeof found.name];
        if (home_path(path, sizeof path, found.name) == 0 && dos_same_file(name, path) == 1)
            return true;
    }
    return false;
}

}  // namespace

int16_t check_transfer_name(const char* name) {
    const size_t n = std::strlen(name);
    if (n >= 1 && n <= kNameMax && std::strpbrk(name, ":\\/") == nullptr)
        return 0;
    con_newlines(1, kWithBell);
    con_print("\tIllegal path/filename!");
    con_newlines(2, kNoBell);
    if (call_state.expert_mode == 0)
        con_wait_enter(kPauseTimeoutMs);
    return 1;
}

int16_t host_file_protected(const char* name) {
    // The name the file has in the directory, when it exists: the typed
    // name may differ from it in letter case.
    DosFindData found{};
    const bool exists = std::strpbrk(name, "*?") == nullptr && dos_findfirst(name, &found, 0) == 0;
    if (host_file_always_protected(name) != 0 ||
        (exists && host_file_always_protected(found.name) != 0))
        return 1;
    const bool sysop = caller_level() >= host_config.level_sysop;
    if (exists && reaches_home_file(name, sysop))
        return 1;
    if (sysop || !in_home_directory())
        return 0;
    return home_file_name(name) || (exists && home_file_name(found.name)) ? 1 : 0;
}

int16_t host_file_always_protected(const char* name) {
    for (const char* p : kAlwaysProtected) {
        if (str_equal_nocase(name, p) != 0)
            return 1;
    }
    return 0;
}
