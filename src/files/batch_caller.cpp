/*
 * Derives batch run flags from the caller's level and classifies host file names by case-sensitive
 * comparison.
 */
#include "files/batch_caller.h"

#include <cstring>

#include "config/tables.h"
#include "files/caller.h"
#include "platform/dos.h"

int batch_flags(int shell) {
    int flags = shell != 0 ? kBatchShell : 0;
    if (caller_level() >= host_config.level_sysop)
        flags |= kBatchTrusted;
    return flags;
}

int host_file_guard(const char* dos_name) {
    const char* dot = std::strchr(dos_name, '.');
    const char* ext = dot != nullptr ? dot + 1 : "";
    const size_t base =
        dot != nullptr ? static_cast<size_t>(dot - dos_name) : std::strlen(dos_name);
    // KORVANEL2.TXT, with a base of 9, does not match; without the length test its first 8
    // characters would.
    if ((base == 8 && std::strncmp(dos_name, "KORVANEL", 8) == 0) || std::strcmp(ext, "KV") == 0)
        return kDosGuardHidden;
    if (std::strcmp(ext, "BAT") == 0)
        return kDosGuardReadOnly;
    return kDosGuardNone;
}
