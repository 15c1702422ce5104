// How a call's large buffers go back to the system once they are freed.
#pragma once

#include <cstddef>

namespace line {

// Blocks of this size or more get a mapping of their own, returned when
// freed; free heap beyond this at its top is returned too. Both are glibc's
// starting values.
constexpr size_t kHeapMapAboveBytes = size_t{128} << 10;
constexpr size_t kHeapTrimAboveBytes = size_t{128} << 10;

// Fixes the allocator at the values above. glibc otherwise raises both after
// a large mapped block is freed (the buffers of a flooded call, say), so the
// buffers of the next flooded call come from the heap and stay resident
// after it has ended. Idempotent; called whenever a line is made.
void heap_keep_large_blocks_mapped();

}  // namespace line
