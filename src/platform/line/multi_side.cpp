/*
 * Presents several ways in as one, with at most one caller meant to hold the line. No index of the
 * active side is stored: each forwarded call looks it up again by asking the sides, so it cannot
 * go stale when a caller leaves. service keeps the sides exclusive by refreshing their busy marks;
 * polling and timing go to all sides, call operations only to the active one.
 */
#include "platform/line/multi_side.h"

#include <algorithm>

namespace line {

CallerSide* MultiSide::active() const {
    for (const auto& s : sides_) {
        if (s->has_caller())
            return s.get();
    }
    return nullptr;
}

// Each side is told before it accepts whether another one holds the line,
// so two callers arriving on two sides at once cannot both ring.
bool MultiSide::service(int64_t now_ms) {
    bool moved = false;
    for (size_t i = 0; i < sides_.size(); ++i) {
        bool elsewhere = held_;
        // Asked afresh for each side, after the earlier ones were serviced: if side 0 takes a
        // caller in this pass, side 1 is already marked busy when its turn comes.
        for (size_t j = 0; j < sides_.size(); ++j)
            elsewhere |= j != i && sides_[j]->has_caller();
        sides_[i]->set_busy(elsewhere);
        moved |= sides_[i]->service(now_ms);
    }
    return moved;
}

void MultiSide::collect_fds(std::vector<pollfd>& fds) const {
    for (const auto& s : sides_)
        s->collect_fds(fds);
}

void MultiSide::take_ready(const std::vector<pollfd>& polled) {
    for (const auto& s : sides_)
        s->take_ready(polled);
}

int64_t MultiSide::next_event_ms() const {
    // INT64_MAX means no event is due, which is also the answer with no sides.
    int64_t next = INT64_MAX;
    for (const auto& s : sides_)
        next = std::min(next, s->next_event_ms());
    return next;
}

bool MultiSide::take_incoming() {
    // Every side is asked even after a hit, because asking clears a side's mark; stopping early
    // would leave a mark behind to be reported as another call later.
    bool any = false;
    for (const auto& s : sides_)
        any |= s->take_incoming();
    return any;
}

bool MultiSide::peer_closed() const {
    CallerSide* s = active();
    return s != nullptr && s->peer_closed();
}

bool MultiSide::answer() {
    CallerSide* s = active();
    return s != nullptr && s->answer();
}

void MultiSide::hang_up(int64_t now_ms) {
    if (CallerSide* s = active())
        s->hang_up(now_ms);
}

void MultiSide::turn_away(const std::string& notice, int64_t now_ms) {
    if (CallerSide* s = active())
        s->turn_away(notice, now_ms);
}

bool MultiSide::read(uint8_t* byte) {
    CallerSide* s = active();
    return s != nullptr && s->read(byte);
}

// With no caller there is nothing to read, so this is true, while read gives false and send drops
// the byte.
bool MultiSide::inbound_empty() const {
    CallerSide* s = active();
    return s == nullptr || s->inbound_empty();
}

void MultiSide::send(uint8_t byte) {
    if (CallerSide* s = active())
        s->send(byte);
}

size_t MultiSide::outbound_pending() const {
    CallerSide* s = active();
    return s != nullptr ? s->outbound_pending() : 0;
}

}  // namespace line
