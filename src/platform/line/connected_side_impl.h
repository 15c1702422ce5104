// The members of ConnectedSide that reach into a Conn; included only where
// a Conn is complete, before the one explicit instantiation.
#pragma once

#include <algorithm>
#include <climits>

#include "platform/line/connected_side.h"
#include "platform/line/listen_socket.h"

namespace pc {

template <class Conn>
ConnectedSide<Conn>::ConnectedSide(PreCallLimits limits, int64_t keep_alive_ms)
    : inbound_(kInboundCapacity), limits_(limits), keep_alive_ms_(keep_alive_ms) {}

template <class Conn>
ConnectedSide<Conn>::~ConnectedSide() = default;

template <class Conn>
const PeerAddress* ConnectedSide<Conn>::caller_peer() const {
    return caller_ != nullptr ? &caller_->peer : nullptr;
}

template <class Conn>
void ConnectedSide<Conn>::accept_callers(int64_t now_ms) {
    if (!take_listener_turn())
        return;
    for (;;) {
        PeerAddress peer;
        base::UniqueFd fd = accept_tcp(listen_fd_.get(), &peer);
        if (!fd.valid())
            return;
        std::unique_ptr<Conn> c = open_conn(std::move(fd), std::move(peer), now_ms);
        if (c != nullptr)
            admit(std::move(c));
    }
}

template <class Conn>
void ConnectedSide<Conn>::admit(std::unique_ptr<Conn> conn) {
    const std::ptrdiff_t victim = room_for(
        conns_.size(),
        [&](size_t i) -> const PeerAddress* {
            return conns_[i].get() == caller_ ? nullptr : &conns_[i]->peer;
        },
        conn->peer.source, limits_);
    if (victim >= 0)
        conns_.erase(conns_.begin() + victim);
    conns_.push_back(std::move(conn));
}

template <class Conn>
bool ConnectedSide<Conn>::service(int64_t now_ms) {
    now_ms_ = now_ms;
    size_t before = conns_.size();
    accept_callers(now_ms);
    bool moved = conns_.size() != before;
    for (size_t i = 0; i < conns_.size();) {
        Conn& c = *conns_[i];
        moved |= service_conn(c, now_ms);
        if (c.finished() && caller_ != &c) {
            conns_.erase(conns_.begin() + static_cast<std::ptrdiff_t>(i));
            moved = true;
        } else {
            ++i;
        }
    }
    return moved;
}

template <class Conn>
void ConnectedSide<Conn>::take_ready(const std::vector<pollfd>& polled) {
    take_listener_ready(polled);
    for (const auto& c : conns_)
        c->ready.take(polled, c->poll_fd());
}

template <class Conn>
int64_t ConnectedSide<Conn>::next_event_ms() const {
    using Stage = decltype(Conn::stage);
    int64_t next = INT64_MAX;
    for (const auto& c : conns_)
        next = std::min(
            next, c->stage == Stage::kCall ? c->last_heard_ms + keep_alive_ms_ : c->deadline_ms);
    return next;
}

template <class Conn>
bool ConnectedSide<Conn>::take_call(Conn& c, int64_t now_ms) {
    if (refuses(c.peer, caller_ != nullptr, now_ms)) {
        c.outbound.append(kBusyNotice);
        linger(c, now_ms);
        return false;
    }
    c.stage = decltype(Conn::stage)::kCall;
    caller_ = &c;
    incoming_ = true;
    inbound_.clear();
    return true;
}

template <class Conn>
void ConnectedSide<Conn>::linger(Conn& c, int64_t now_ms) {
    c.stage = decltype(Conn::stage)::kClosing;
    c.deadline_ms = now_ms + kLingerMs;
}

template <class Conn>
bool ConnectedSide<Conn>::peer_closed() const {
    return caller_ != nullptr && caller_->peer_closed;
}

template <class Conn>
bool ConnectedSide<Conn>::answer() {
    if (caller_ == nullptr || caller_->peer_closed)
        return false;
    caller_->answered = true;
    on_answer(*caller_);
    return true;
}

template <class Conn>
void ConnectedSide<Conn>::hang_up(int64_t now_ms) {
    if (caller_ == nullptr)
        return;
    Conn& c = *caller_;
    caller_ = nullptr;
    incoming_ = false;
    inbound_.clear();
    linger(c, now_ms);
    let_go(c);
    service(now_ms);
}

template <class Conn>
void ConnectedSide<Conn>::turn_away(const std::string& notice, int64_t now_ms) {
    if (caller_ != nullptr && !caller_->answered && !caller_->peer_closed)
        caller_->outbound.append(notice);
    this->hang_up(now_ms);
}

template <class Conn>
bool ConnectedSide<Conn>::inbound_empty() const {
    return inbound_.empty() && (caller_ == nullptr || !caller_->more);
}

template <class Conn>
void ConnectedSide<Conn>::send(uint8_t byte) {
    if (caller_ == nullptr || !caller_->answered || caller_->peer_closed)
        return;
    if (caller_->outbound.full())
        return;  // the caller has stopped reading
    caller_->outbound.push(byte);
}

template <class Conn>
size_t ConnectedSide<Conn>::outbound_pending() const {
    return caller_ != nullptr ? caller_->queued() : 0;
}

}  // namespace pc
