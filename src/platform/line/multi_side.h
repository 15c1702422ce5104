// The virtual modem's network side with several ways in: each CallerSide
// listens on its own, and whoever arrives first holds the line; everyone
// else, on any side, hears the busy notice while the call lasts. Offers the
// same operations as one side, forwarded to the side holding the caller.
#pragma once

#include <memory>
#include <vector>

#include "platform/line/caller_side.h"

namespace line {

class MultiSide {
  public:
    void add(std::unique_ptr<CallerSide> side) { sides_.push_back(std::move(side)); }
    size_t count() const { return sides_.size(); }
    CallerSide* side(size_t index) const {
        return index < sides_.size() ? sides_[index].get() : nullptr;
    }
    // The first side's port, or -1.
    int bound_port() const { return sides_.empty() ? -1 : sides_[0]->bound_port(); }

    bool service(int64_t now_ms);
    void collect_fds(std::vector<pollfd>& fds) const;
    void take_ready(const std::vector<pollfd>& polled);
    int64_t next_event_ms() const;

    // While set, every side turns callers away (the modem still holds a
    // call whose caller has gone).
    void set_held(bool held) { held_ = held; }

    bool take_incoming();
    bool has_caller() const { return active() != nullptr; }
    // The side that holds the caller, or nullptr.
    const CallerSide* caller_side() const { return active(); }
    bool peer_closed() const;
    bool answer();
    void hang_up(int64_t now_ms);
    void turn_away(const std::string& notice, int64_t now_ms);

    bool read(uint8_t* byte);
    bool inbound_empty() const;
    void send(uint8_t byte);
    size_t outbound_pending() const;

  private:
    CallerSide* active() const;

    std::vector<std::unique_ptr<CallerSide>> sides_;
    bool held_ = false;
};

}  // namespace line
