// What every way in keeps the same: its listener, the busy and throttle
// marks that turn callers away, the incoming mark, and the limits and words
// of a connection on its way out (the busy notice, how long it lingers).
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/unique_fd.h"
#include "platform/line/admission.h"
#include "platform/line/caller_side.h"
#include "platform/line/outbound_queue.h"
#include "platform/pc/line.h"

namespace line {

class ListeningSide : public CallerSide {
  public:
    // Caller bytes held for the modem; the connection is read only into free
    // room.
    static constexpr size_t kInboundCapacity = 4096;
    // Bytes for a caller who stops reading; beyond this data is discarded.
    static constexpr size_t kOutboundLimit = OutboundQueue::kLimit;
    // How long a closed connection may take to deliver its last bytes.
    static constexpr int64_t kLingerMs = 2000;
    static constexpr const char* kBusyNotice = "The line is busy. Please call again later.\r\n";

    int bound_port() const override { return bound_port_; }
    void set_busy(bool busy) override { busy_ = busy; }
    void set_throttle(const line::LogonThrottle* throttle) override { throttle_ = throttle; }
    bool take_incoming() override {
        const bool was = incoming_;
        incoming_ = false;
        return was;
    }

  protected:
    // Binds and listens (non-blocking); 0 ok, 1 with the reason in *error.
    int listen(const std::string& host, int port, int backlog, std::string* error);
    // The listener's part of the poll.
    void collect_listener(std::vector<pollfd>& fds) const;
    void take_listener_ready(const std::vector<pollfd>& polled);
    // The last poll found a connection waiting (and says it is taken).
    bool take_listener_turn();
    // A connection that asks to become the caller while `held` (a caller is
    // already on this side), the line is busy elsewhere or the throttle
    // holds its address is turned away; journaled as busy.
    bool refuses(const PeerAddress& peer, bool held, int64_t now_ms) const;
    // The held connection that goes (journaled as dropped by a limit) to let
    // one from `source` in, as precall_victim (admission.h) picks it: its
    // index, or -1. `peer_of(i)` is connection i's address, or nullptr for
    // the caller's.
    std::ptrdiff_t room_for(size_t held, const std::function<const PeerAddress*(size_t)>& peer_of,
                            const std::string& source, const PreCallLimits& limits) const;

    base::UniqueFd listen_fd_;
    base::PollReadiness listen_ready_;
    int bound_port_ = -1;
    std::string host_;
    const line::LogonThrottle* throttle_ = nullptr;
    bool busy_ = false;
    bool incoming_ = false;
    int64_t now_ms_ = 0;
};

}  // namespace line
