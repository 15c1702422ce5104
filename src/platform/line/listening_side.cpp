/*
 * Holds the listener and the turn-away checks that ways in share. The listener is offered to poll,
 * its result is stored by take_listener_ready, and take_listener_turn then spends that result. A
 * connection wanting to become the caller is checked by refuses, while room_for picks a held one
 * to drop; both write to the journal but close nothing, so the caller of these methods must act on
 * the answer.
 */
#include "platform/line/listening_side.h"

#include "platform/line/event_journal.h"
#include "platform/line/listen_socket.h"
#include "platform/line/logon_throttle.h"

namespace line {

int ListeningSide::listen(const std::string& host, int port, int backlog, std::string* error) {
    host_ = host;
    listen_fd_ = listen_tcp(host, port, backlog, &bound_port_, error);
    return listen_fd_.valid() ? 0 : 1;
}

void ListeningSide::collect_listener(std::vector<pollfd>& fds) const {
    if (listen_fd_.valid())
        fds.push_back({listen_fd_.get(), POLLIN, 0});
}

void ListeningSide::take_listener_ready(const std::vector<pollfd>& polled) {
    if (listen_fd_.valid())
        listen_ready_.take(polled, listen_fd_.get());
}

bool ListeningSide::take_listener_turn() {
    if (!listen_fd_.valid() || !listen_ready_.ready(POLLIN))
        return false;
    // Marks the readiness as spent, so one poll result is not taken for a second waiting
    // connection.
    listen_ready_.used(POLLIN);
    return true;
}

bool ListeningSide::refuses(const PeerAddress& peer, bool held, int64_t now_ms) const {
    const bool away =
        held || busy_ || (throttle_ != nullptr && throttle_->holds(peer.source, now_ms));
    if (away)
        event_connection("busy", way(), peer);
    return away;
}

std::ptrdiff_t ListeningSide::room_for(size_t held,
                                       const std::function<const PeerAddress*(size_t)>& peer_of,
                                       const std::string& source,
                                       const PreCallLimits& limits) const {
    // Works on sources, not full addresses, so connections from one IPv6 /64 count together. A
    // null entry stands for the caller; the journal call below dereferences the chosen entry, so
    // the victim must never be a null one.
    const std::ptrdiff_t victim = precall_victim(
        held,
        [&](size_t i) -> const std::string* {
            const PeerAddress* peer = peer_of(i);
            return peer != nullptr ? &peer->source : nullptr;
        },
        source, limits);
    if (victim >= 0)
        event_connection("dropped by a limit", way(), *peer_of(static_cast<size_t>(victim)));
    return victim;
}

}  // namespace line
