/*
 * One pass, oldest first, counts the connections that have not reached the modem and notes the
 * first index seen, in all and for the newcomer's source; the limits are compared only afterwards.
 */
#include "platform/line/admission.h"

namespace line {

std::ptrdiff_t precall_victim(size_t held,
                              const std::function<const std::string*(size_t)>& source_of,
                              const std::string& source, const PreCallLimits& limits) {
    size_t from_source = 0;
    size_t pre_call = 0;
    std::ptrdiff_t oldest = -1;
    std::ptrdiff_t oldest_of_source = -1;
    for (size_t i = 0; i < held; ++i) {
        const std::string* s = source_of(i);
        if (s == nullptr)
            continue;
        ++pre_call;
        if (oldest < 0)
            oldest = static_cast<std::ptrdiff_t>(i);
        if (*s == source) {
            ++from_source;
            if (oldest_of_source < 0)
                oldest_of_source = static_cast<std::ptrdiff_t>(i);
        }
    }
    // With per_source 2 and this source at indexes 1 and 4, index 1 goes, even when index 0 is
    // older and total is reached too.
    if (from_source >= limits.per_source)
        return oldest_of_source;
    if (pre_call >= limits.total)
        return oldest;
    return -1;
}

}  // namespace line
