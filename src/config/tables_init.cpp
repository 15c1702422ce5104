/*
 * Gives the pointer tables in host_config their entries, marks these unused and takes them back. A
 * first load fills empty slots through the replaceable allocator, while a reload only blanks the
 * accounts and grants already there. Release goes through std::free, so an installed allocator
 * must return memory that free accepts.
 */
#include <cstdlib>
#include <cstring>

#include "config/cfg_error.h"
#include "config/tables.h"
#include "config/tables_alloc.h"
#include "platform/state_reset.h"

namespace {

void* zeroed_block(size_t bytes) {
    return std::calloc(1, bytes);
}

TableAllocator g_allocator = zeroed_block;

void default_allocator() {
    g_allocator = zeroed_block;
}

void clear_access(PathAccess* a) {
    std::memset(a->path, 0, sizeof a->path);
    a->level = kLevelUnused;
}

void clear_user(UserAccount* u) {
    std::memset(u->first_name, 0, sizeof u->first_name);
    std::memset(u->last_name, 0, sizeof u->last_name);
    std::memset(u->password, 0, sizeof u->password);
    std::memset(u->mailbox, 0, sizeof u->mailbox);
    // Zero is a real level, so zeroed memory alone would not mark the entry as unused.
    u->level = kLevelUnused;
}

void clear_protocol(ExternalProtocol* p) {
    std::memset(p->name, 0, sizeof p->name);
    std::memset(p->upload_batch, 0, sizeof p->upload_batch);
    std::memset(p->download_batch, 0, sizeof p->download_batch);
}

// Allocates the entries of one table that are still missing and clears them
// all. An entry that cannot be had stops this table; 1 then.
template <class T, size_t N>
int16_t allocate_table(T* (&table)[N], void (*clear)(T*)) {
    for (T*& entry : table) {
        // A slot that is already filled keeps its memory, so calling again after a failure asks
        // just for the missing entries.
        if (entry == nullptr)
            entry = static_cast<T*>(g_allocator(sizeof(T)));
        if (entry == nullptr)
            return 1;
        clear(entry);
    }
    return 0;
}

template <class T, size_t N>
void clear_table(T* (&table)[N], void (*clear)(T*)) {
    for (T* entry : table) {
        if (entry != nullptr)
            clear(entry);
    }
}

template <class T, size_t N>
void release_table(T* (&table)[N]) {
    for (T*& entry : table) {
        std::free(entry);
        // Emptying the pointer makes a repeated release harmless and lets allocate_table fill the
        // slot anew.
        entry = nullptr;
    }
}

}  // namespace

template struct ResetWith<default_allocator, g_allocator>;

void tables_set_allocator(TableAllocator allocator) {
    g_allocator = allocator != nullptr ? allocator : zeroed_block;
}

void tables_release() {
    release_table(host_config.access);
    release_table(host_config.users);
    release_table(host_config.protocols);
}

int16_t tables_init(int16_t reuse) {
    if (reuse != 0) {
        clear_table(host_config.access, clear_access);
        clear_table(host_config.users, clear_user);
        return 0;
    }
    int16_t failed = 0;
    // The later tables are still tried when one fails, and the error is reported once for all
    // three.
    failed |= allocate_table(host_config.access, clear_access);
    failed |= allocate_table(host_config.users, clear_user);
    failed |= allocate_table(host_config.protocols, clear_protocol);
    if (failed != 0)
        cfg_error("Not enough free RAM\n");
    return failed;
}
