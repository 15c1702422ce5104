// The members of ConnectedSide that reach into a Conn; included only where
// a Conn is complete, before the one explicit instantiation.
#pragma once

#include "platform/line/connected_side.h"

namespace pc {

template <class Conn>
ConnectedSide<Conn>::ConnectedSide(size_t inbound_capacity) : inbound_(inbound_capacity) {}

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
