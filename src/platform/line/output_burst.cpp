#include "platform/line/output_burst.h"

namespace line {

namespace {
bool since(int64_t then_ms, int64_t now_ms, int64_t ms) {
    return then_ms == INT64_MIN || now_ms - then_ms >= ms;
}
}  // namespace

bool OutputBurst::due(int64_t now_ms) {
    if (size_ == 0)
        return false;
    if (held_ms_ == kNever)
        held_ms_ = now_ms;
    return !ahead_.more || since(held_ms_, now_ms, kBurstMs) ||
           (!ahead_.due && since(released_ms_, now_ms, kBurstMs));
}

int64_t OutputBurst::next_event_ms() const {
    if (size_ == 0)
        return INT64_MAX;
    // Held since the last service, which has not looked yet: serve it now.
    if (held_ms_ == kNever)
        return 0;
    // A UART that catches up keeps the machine busy; the held bytes wait
    // for the end of the catching up, or their own time.
    if (ahead_.due || released_ms_ == kNever)
        return held_ms_ + kBurstMs;
    return released_ms_ + kBurstMs;
}

}  // namespace line
