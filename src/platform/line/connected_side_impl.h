// The members of ConnectedSide that reach into a Conn; included only where
// a Conn is complete, before the one explicit instantiation.
#pragma once

#include <algorithm>
#include <climits>

#include "platform/line/connected_side.h"
#include "platform/line/listen_socket.h"

namespace line {

template <class C>
ConnectedSide<C>::ConnectedSide(PreCallLimits limits, int64_t keep_alive_ms)
    : inbound_(kInboundCapacity), limits_(limits), keep_alive_ms_(keep_alive_ms) {}

template <class C>
ConnectedSide<C>::~ConnectedSide() = default;

template <class C>
const PeerAddress* ConnectedSide<C>::caller_peer() const {
    return caller_ != nullptr ? &caller_->peer : nullptr;
}

template <class C>
void ConnectedSide<C>::accept_callers(int64_t now_ms) {
    if (!take_listener_turn())
        return;
    // Takes connections until accept_tcp() has none to give. One that open_conn() could not set up
    // is skipped, and the loop goes on to the next.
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

template <class C>
void ConnectedSide<C>::admit(std::unique_ptr<Conn> conn) {
    // open_conn() may already have made this connection the caller through take_call(); it then
    // pushes no other out.
    if (conn.get() != caller_)
        make_room(*conn);
    conns_.push_back(std::move(conn));
}

template <class C>
void ConnectedSide<C>::make_room(const Conn& newcomer) {
    const std::ptrdiff_t victim = room_for(
        conns_.size(),
        [&](size_t i) -> const PeerAddress* {
            const Conn* c = conns_[i].get();
            // A nullptr source keeps a connection from being counted or chosen: the caller, and
            // the newcomer itself, which is already in conns_ when hang_up() asks for room.
            return c == caller_ || c == &newcomer ? nullptr : &c->peer;
        },
        newcomer.peer.source, limits_);
    // The victim is destroyed at once, with whatever it still had queued. The other Conn objects
    // do not move, as conns_ holds pointers to them, so caller_ stays valid.
    if (victim >= 0)
        conns_.erase(conns_.begin() + victim);
}

template <class C>
bool ConnectedSide<C>::service(int64_t now_ms) {
    now_ms_ = now_ms;
    size_t before = conns_.size();
    accept_callers(now_ms);
    const bool accepted = conns_.size() != before;
    return service_conns(now_ms) || accepted;
}

template <class C>
bool ConnectedSide<C>::service_conns(int64_t now_ms) {
    bool moved = false;
    for (size_t i = 0; i < conns_.size();) {
        Conn& c = *conns_[i];
        moved |= service_conn(c, now_ms);
        // A finished caller is kept until hang_up() clears caller_, which would otherwise dangle
        // while peer_closed() and caller_peer() still read through it. After an erase the next
        // connection sits at index i, so i advances only when nothing was removed.
        if (c.finished() && caller_ != &c) {
            conns_.erase(conns_.begin() + static_cast<std::ptrdiff_t>(i));
            moved = true;
        } else {
            ++i;
        }
    }
    return moved;
}

template <class C>
void ConnectedSide<C>::take_ready(const std::vector<pollfd>& polled) {
    take_listener_ready(polled);
    for (const auto& c : conns_)
        c->ready.take(polled, c->poll_fd());
}

template <class C>
int64_t ConnectedSide<C>::next_event_ms() const {
    using Stage = decltype(Conn::stage);
    int64_t next = INT64_MAX;
    for (const auto& c : conns_) {
        // A call has no stage deadline, only its keep-alive: last heard at 1000 with
        // keep_alive_ms_ 30000, it is due at 31000. INT64_MAX means that nothing is due.
        if (c->stage != Stage::kCall)
            next = std::min(next, c->deadline_ms);
        else if (keep_alive_ms_ > 0)
            next = std::min(next, c->last_heard_ms + keep_alive_ms_);
    }
    return next;
}

template <class C>
bool ConnectedSide<C>::take_call(Conn& c, int64_t now_ms) {
    if (refuses(c.peer, caller_ != nullptr, now_ms)) {
        // The notice is only queued here; the linger gives later steps kLingerMs to deliver it.
        c.outbound.append(kBusyNotice);
        linger(c, now_ms);
        return false;
    }
    c.stage = decltype(Conn::stage)::kCall;
    caller_ = &c;
    incoming_ = true;
    // Nothing left in the buffer from before may be read as this caller's input.
    inbound_.clear();
    return true;
}

template <class C>
void ConnectedSide<C>::linger(Conn& c, int64_t now_ms) {
    c.stage = decltype(Conn::stage)::kClosing;
    c.deadline_ms = now_ms + kLingerMs;
}

template <class C>
bool ConnectedSide<C>::peer_closed() const {
    return caller_ != nullptr && caller_->peer_closed;
}

template <class C>
bool ConnectedSide<C>::answer() {
    if (caller_ == nullptr || caller_->peer_closed)
        return false;
    // Set before on_answer(), since send() discards bytes for a caller not yet answered.
    caller_->answered = true;
    on_answer(*caller_);
    return true;
}

template <class C>
void ConnectedSide<C>::hang_up(int64_t now_ms) {
    if (caller_ == nullptr)
        return;
    Conn& c = *caller_;
    // Cleared before the steps below, so that service_conns() may drop this connection once it has
    // finished. The reference stays good until then, because conns_ owns the Conn and make_room()
    // does not choose its own newcomer; after service_conns() it must not be used.
    caller_ = nullptr;
    incoming_ = false;
    // A call's buffer may have grown; the next call starts small.
    inbound_ = ByteQueue(kInboundCapacity);
    linger(c, now_ms);
    let_go(c);
    // Its last words count among the connections on their way out.
    if (!c.finished())
        make_room(c);
    // The connections only: who arrives now is let in (or turned away) by
    // the next service, once the line's busy mark says whether it is held.
    service_conns(now_ms);
}

template <class C>
void ConnectedSide<C>::turn_away(const std::string& notice, int64_t now_ms) {
    // The notice has to be queued before hang_up(), which clears caller_. A caller already
    // answered, or one who has closed, gets no notice but is still let go.
    if (caller_ != nullptr && !caller_->answered && !caller_->peer_closed)
        caller_->outbound.append(notice);
    this->hang_up(now_ms);
}

template <class C>
bool ConnectedSide<C>::inbound_empty() const {
    return inbound_.empty() && (caller_ == nullptr || !caller_->more);
}

template <class C>
void ConnectedSide<C>::send(uint8_t byte) {
    if (caller_ == nullptr || !caller_->answered || caller_->peer_closed)
        return;
    if (caller_->outbound.full())
        return;  // the caller has stopped reading
    caller_->put(byte);
}

template <class C>
size_t ConnectedSide<C>::outbound_pending() const {
    // Counts the present caller alone; what lingering connections still have to deliver is left
    // out.
    return caller_ != nullptr ? caller_->queued() : 0;
}

}  // namespace line
