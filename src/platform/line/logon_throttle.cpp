/*
 * Counts failed logons per source and holds a source once it reaches the limit. Each failure first
 * prunes old records, then adds its time; holds only compares the clock with the stored end of the
 * hold. Times passed in must not run backwards, since the pruning relies on their order.
 */
#include "platform/line/logon_throttle.h"

#include <algorithm>

namespace line {

void LogonThrottle::forget_stale(int64_t now_ms) {
    const int64_t window = settings_.window_ms;
    for (Source& s : sources_) {
        // Times are appended in order, so all expired ones sit before the first one still inside
        // the window.
        auto gone = std::find_if(s.failed_ms.begin(), s.failed_ms.end(),
                                 [&](int64_t t) { return now_ms - t < window; });
        s.failed_ms.erase(s.failed_ms.begin(), gone);
    }
    std::erase_if(sources_, [&](const Source& s) {
        // A hold starts with an empty failure list, so the record must stay until the hold is
        // over.
        return s.failed_ms.empty() && now_ms >= s.held_until_ms;
    });
}

bool LogonThrottle::failed(const std::string& address, int64_t now_ms) {
    if (settings_.failures <= 0)
        return false;
    forget_stale(now_ms);
    auto it = std::find_if(sources_.begin(), sources_.end(),
                           [&](const Source& s) { return s.address == address; });
    if (it == sources_.end()) {
        if (sources_.size() >= kMaxSources) {
            sources_.erase(std::min_element(
                sources_.begin(), sources_.end(),
                [](const Source& a, const Source& b) { return a.last_ms < b.last_ms; }));
        }
        sources_.push_back({address, {}, 0, now_ms});
        it = sources_.end() - 1;
    }
    it->last_ms = now_ms;
    it->failed_ms.push_back(now_ms);
    // With the defaults, failures at minutes 0, 4 and 8 make three within ten minutes, and the
    // hold lasts until minute 18.
    if (it->failed_ms.size() < static_cast<size_t>(settings_.failures))
        return false;
    it->failed_ms.clear();  // counted afresh once the hold ends
    it->held_until_ms = now_ms + settings_.window_ms;
    return true;
}

bool LogonThrottle::holds(const std::string& address, int64_t now_ms) const {
    for (const Source& s : sources_) {
        if (s.address == address)
            return now_ms < s.held_until_ms;
    }
    return false;
}

}  // namespace line
