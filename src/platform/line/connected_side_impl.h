// The members of ConnectedSide that reach into a Conn; included only where
// a Conn is complete, before the one explicit instantiation.
#pragma once

#include "platform/line/connected_side.h"
#include "platform/line/event_journal.h"
#include "platform/line/logon_throttle.h"

namespace pc {

template <class Conn>
ConnectedSide<Conn>::ConnectedSide(size_t inbound_capacity, PreCallLimits limits)
    : limits_(limits), inbound_(inbound_capacity) {}

template <class Conn>
const PeerAddress* ConnectedSide<Conn>::caller_peer() const {
    return caller_ != nullptr ? &caller_->peer : nullptr;
}

template <class Conn>
void ConnectedSide<Conn>::admit(std::unique_ptr<Conn> conn) {
    const std::ptrdiff_t victim = precall_victim(
        conns_.size(),
        [&](size_t i) -> const std::string* {
            return conns_[i].get() == caller_ ? nullptr : &conns_[i]->peer.source;
        },
        conn->peer.source, limits_);
    if (victim >= 0) {
        const PeerAddress& gone = conns_[static_cast<size_t>(victim)]->peer;
        event_connection("dropped by a limit", this->way(), gone);
        conns_.erase(conns_.begin() + victim);
    }
    conns_.push_back(std::move(conn));
}

// Asked once per connection, when it is ready for a call; a connection
// turned away is journaled as busy.
template <class Conn>
bool ConnectedSide<Conn>::turned_away(const Conn& conn, int64_t now_ms) const {
    const bool away = busy_ || caller_ != nullptr ||
                      (throttle_ != nullptr && throttle_->holds(conn.peer.source, now_ms));
    if (away)
        event_connection("busy", this->way(), conn.peer);
    return away;
}

template <class Conn>
ConnectedSide<Conn>::~ConnectedSide() = default;

template <class Conn>
bool ConnectedSide<Conn>::peer_closed() const {
    return caller_ != nullptr && caller_->peer_closed;
}

template <class Conn>
void ConnectedSide<Conn>::turn_away(const std::string& notice, int64_t now_ms) {
    if (caller_ != nullptr && !caller_->answered && !caller_->peer_closed)
        caller_->outbound.append(notice);
    this->hang_up(now_ms);
}

template <class Conn>
void ConnectedSide<Conn>::send(uint8_t byte) {
    if (caller_ == nullptr || !caller_->answered || caller_->peer_closed)
        return;
    if (caller_->outbound.full())
        return;  // the caller has stopped reading
    caller_->outbound.push(byte);
}

}  // namespace pc
