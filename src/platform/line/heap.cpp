/*
 * Pins two glibc malloc thresholds once per process; setting them also switches off glibc's own
 * adjustment of them.
 */
#include "platform/line/heap.h"

#include <malloc.h>

namespace line {

void heap_keep_large_blocks_mapped() {
    static const bool fixed = [] {
        mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHeapMapAboveBytes));
        mallopt(M_TRIM_THRESHOLD, static_cast<int>(kHeapTrimAboveBytes));
        return true;
    }();
    (void)fixed;
}

}  // namespace line
