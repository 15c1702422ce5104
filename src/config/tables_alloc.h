// How the account, grant and protocol tables get their memory. The program
// allocates them once and keeps them; tests swap the allocator to see a
// failed allocation and release the tables to start again.
#pragma once

#include <cstddef>

// Returns zero-filled memory of `bytes`, or nullptr.
using TableAllocator = void* (*)(size_t bytes);

// nullptr restores the default allocator.
void tables_set_allocator(TableAllocator allocator);
// Frees every table entry and leaves the pointers empty.
void tables_release();
