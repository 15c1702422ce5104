/*
 * Turns a kind of mail and an account into a file in the home directory and tests whether that
 * file can be read. The lookups build on each other: mail_waiting asks mail_path, which asks
 * mail_file_name, and a failure at the bottom ends up as "nothing waiting". The account matters
 * only for personal mail. The start-up report of leftover files stands apart and changes nothing
 * on disk.
 */
#include "mail/mail_store.h"

#include <cstdio>

#include "calllog/call_log.h"
#include "config/tables.h"
#include "platform/dos.h"

int16_t mail_kind_of(char answer) {
    switch (answer) {
        case 'P':
        case 'p':
            return kMailPersonal;
        case 'U':
        case 'u':
            return kMailPublic;
        case 'C':
        case 'c':
            return kMailComments;
        default:
            return kMailNone;
    }
}

int16_t mail_file_name(int16_t kind, int16_t account, char* out, size_t capacity) {
    const char* base = nullptr;
    if (kind == kMailPublic) {
        base = "PUBLIC";
    } else if (kind == kMailComments) {
        // The range tests come before the array access, so an account of -1 or an empty slot
        // leaves base null and gives 1.
        base = "COMMENTS";
    } else if (kind == kMailPersonal && account >= 0 && account < host_config.user_count &&
               account < kMaxUsers && host_config.users[account] != nullptr) {
        base = host_config.users[account]->mailbox;
    }
    if (base == nullptr || base[0] == '\0') {
        if (capacity > 0)
            out[0] = '\0';
        return 1;
    }
    const int n = std::snprintf(out, capacity, "%s.KV", base);
    // snprintf returns the length it wanted, so n equal to capacity already means a cut name. An
    // 8-letter mailbox gives 11 characters and needs 12 bytes.
    return n > 0 && static_cast<size_t>(n) < capacity ? 0 : 1;
}

int16_t mail_path(int16_t kind, int16_t account, char* out, size_t capacity) {
    char name[16];
    if (mail_file_name(kind, account, name, sizeof name) != 0) {
        if (capacity > 0)
            out[0] = '\0';
        return 1;
    }
    return home_path(out, capacity, name);
}

int16_t mail_waiting(int16_t kind, int16_t account) {
    char path[kMailPathSize];
    if (mail_path(kind, account, path, sizeof path) != 0)
        return 0;
    // The size is not looked at, so an empty file counts as waiting too.
    DosFile* file = dos_fopen(path, "r");
    if (file == nullptr)
        return 0;
    dos_fclose(file);
    return 1;
}

void mail_report_leftovers() {
    constexpr const char* kScratchNames[] = {"KORVANEL.MOL", "KORVANEL.MNW"};
    for (const char* name : kScratchNames) {
        char path[kMailPathSize];
        if (home_path(path, sizeof path, name) != 0 || dos_exists(path) == 0)
            continue;
        std::fprintf(stderr,
                     "korvanel: %s holds mail that an interrupted save left; it is kept for the "
                     "operator to put back under its mail file's name\n",
                     path);
        std::fflush(stderr);
    }
}
