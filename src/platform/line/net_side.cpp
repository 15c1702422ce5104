#include "platform/line/net_side.h"

#include <errno.h>
#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>

#include "platform/line/listen_socket.h"

namespace pc {

const char* NetSide::way() const {
    return kind_ == CodecKind::kTelnet ? "telnet" : "tcp";
}

std::string NetSide::describe() const {
    return std::string(way()) + " " + address_text(host_, bound_port_);
}

int NetSide::listen_on(const std::string& host, int port, std::string* error) {
    return listen(host, port, kListenBacklog, error);
}

void NetSide::let_go(base::UniqueFd fd, PeerAddress peer, OutboundQueue pending, int64_t now_ms) {
    const std::ptrdiff_t victim = room_for(
        lingering_.size(), [&](size_t i) -> const PeerAddress* { return &lingering_[i].peer; },
        peer.source, kLimits);
    if (victim >= 0)
        lingering_.erase(lingering_.begin() + victim);
    Lingering l;
    l.fd = std::move(fd);
    l.peer = std::move(peer);
    l.large = pending.capacity() > kTrimAboveBytes;
    l.pending = std::move(pending);
    l.deadline_ms = now_ms + kLingerMs;
    // The last words go at once where the socket takes them, so that even a
    // connection soon let go for another has heard them.
    bool sent = false;
    l.pending.write_to(l.fd.get(), OutboundQueue::Sink::kSocket, &sent);
    l.ready.told = false;  // tried at once, then when the poll finds it ready
    lingering_.push_back(std::move(l));
}

void NetSide::accept_callers(int64_t now_ms) {
    if (!listen_fd_.valid() || !listen_ready_.ready(POLLIN))
        return;
    // Look before accepting: accept4() on an empty backlog still creates and
    // destroys a socket, which made it the costliest call of a busy line.
    pollfd ready{listen_fd_.get(), POLLIN, 0};
    if (!listen_ready_.told && (poll(&ready, 1, 0) <= 0 || !(ready.revents & POLLIN)))
        return;
    listen_ready_.used(POLLIN);
    for (;;) {
        PeerAddress peer;
        base::UniqueFd fd = accept_peer(listen_fd_.get(), &peer);
        if (!fd.valid())
            return;
        if (refuses(peer, fd_.valid(), now_ms)) {
            OutboundQueue notice;
            notice.append(kBusyNotice);
            let_go(std::move(fd), std::move(peer), std::move(notice), now_ms);
            continue;
        }
        tune_caller_socket(fd.get());
        fd_ = std::move(fd);
        peer_ = std::move(peer);
        ready_ = base::PollReadiness();
        send_blocked_ = false;
        answered_ = false;
        peer_closed_ = false;
        incoming_ = true;
        inbound_.clear();
        outbound_.release();
        codec_ = make_codec(kind_);
        codec_->start(outbound_.tail());
    }
}

bool NetSide::flush() {
    bool moved = false;
    if (outbound_.write_to(fd_.get(), OutboundQueue::Sink::kSocket, &moved) != 0)
        peer_closed_ = true;  // reset or broken: nothing more goes out
    return moved;
}

bool NetSide::fill() {
    if (peer_closed_)
        return false;
    bool moved = false;
    // Telnet replies go out too: while the caller does not take what is
    // queued for it, nothing more is read from it (TCP holds it back).
    for (size_t room; !outbound_.full() && (room = inbound_.room()) > 0;) {
        uint8_t buf[kInboundCapacity];
        ssize_t n = recv(fd_.get(), buf, room, 0);
        if (n > 0) {
            decoded_.clear();
            codec_->decode(buf, static_cast<size_t>(n), decoded_, outbound_.tail());
            inbound_.append(decoded_);
            moved = true;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            break;
        peer_closed_ = true;
        moved = true;
        break;
    }
    return moved;
}

void NetSide::service_lingering(int64_t now_ms) {
    for (size_t i = 0; i < lingering_.size();) {
        Lingering& l = lingering_[i];
        bool done = now_ms >= l.deadline_ms;
        if (!done && !l.ready.ready(POLLIN | POLLOUT | POLLHUP | POLLERR)) {
            ++i;
            continue;
        }
        l.ready.used(POLLIN | POLLOUT | POLLHUP | POLLERR);
        bool sent = false;
        if (!done && l.pending.write_to(l.fd.get(), OutboundQueue::Sink::kSocket, &sent) != 0)
            done = true;
        if (!done && l.pending.empty() && !l.shut) {
            shutdown(l.fd.get(), SHUT_WR);
            l.shut = true;
        }
        if (!done && discard_until_closed(l.fd.get()))
            done = true;
        if (done) {
            // The last words of a caller who stopped reading may have been
            // large: that memory goes back to the system.
            const bool large = l.large;
            lingering_.erase(lingering_.begin() + static_cast<std::ptrdiff_t>(i));
            if (lingering_.empty())
                std::vector<Lingering>().swap(lingering_);
            if (large)
                malloc_trim(0);
        } else {
            ++i;
        }
    }
}

bool NetSide::service(int64_t now_ms) {
    now_ms_ = now_ms;
    bool moved = false;
    bool had = fd_.valid();
    accept_callers(now_ms);
    moved |= fd_.valid() != had;
    if (fd_.valid()) {
        // Queued bytes are written at once; after the socket was full, when
        // the poll finds it writable again.
        if (!outbound_.empty() && (!send_blocked_ || ready_.ready(POLLOUT | POLLERR | POLLHUP))) {
            moved |= flush();
            send_blocked_ = !outbound_.empty();
        }
        const short readable = POLLIN | POLLRDHUP | POLLHUP | POLLERR;
        if (answered_ && ready_.ready(readable)) {
            moved |= fill();
            ready_.used(readable);
        } else if (!answered_ && !peer_closed_ && ready_.ready(readable)) {
            // Not answered yet: leave the caller's bytes in the socket and
            // only look whether the caller has gone.
            if (caller_hung_up(fd_.get(), ready_.events, ready_.told)) {
                peer_closed_ = true;
                moved = true;
            }
            ready_.used(readable);
        }
    }
    service_lingering(now_ms);
    return moved;
}

void NetSide::collect_fds(std::vector<pollfd>& fds) const {
    collect_listener(fds);
    if (fd_.valid() && !peer_closed_) {
        short events = 0;
        if (!answered_)
            events |= POLLRDHUP;
        else if (inbound_.size() < kInboundCapacity && !outbound_.full())
            events |= POLLIN;
        if (!outbound_.empty())
            events |= POLLOUT;
        fds.push_back({fd_.get(), events, 0});
    }
    for (const auto& l : lingering_)
        fds.push_back(
            {l.fd.get(), static_cast<short>(POLLIN | (l.pending.empty() ? 0 : POLLOUT)), 0});
}

void NetSide::take_ready(const std::vector<pollfd>& polled) {
    take_listener_ready(polled);
    if (fd_.valid())
        ready_.take(polled, fd_.get());
    for (auto& l : lingering_)
        l.ready.take(polled, l.fd.get());
}

int64_t NetSide::next_event_ms() const {
    int64_t next = INT64_MAX;
    for (const auto& l : lingering_)
        next = std::min(next, l.deadline_ms);
    return next;
}

bool NetSide::answer() {
    if (!fd_.valid() || peer_closed_)
        return false;
    answered_ = true;
    fill();
    return true;
}

void NetSide::hang_up(int64_t now_ms) {
    if (!fd_.valid())
        return;
    OutboundQueue rest = std::move(outbound_);
    if (peer_closed_)
        rest.release();
    let_go(std::move(fd_), std::move(peer_), std::move(rest), now_ms);
    answered_ = false;
    peer_closed_ = false;
    incoming_ = false;
    codec_.reset();
    release_buffers();
    service_lingering(now_ms);
}

void NetSide::turn_away(const std::string& notice, int64_t now_ms) {
    if (!fd_.valid() || answered_)
        return;
    if (!peer_closed_)
        outbound_.append(notice);  // after the telnet offer, if any
    hang_up(now_ms);
}

// A call's buffers may have grown to their limits; the next call starts small.
void NetSide::release_buffers() {
    inbound_ = ByteQueue(kInboundCapacity);
    std::string().swap(decoded_);
    outbound_ = OutboundQueue();
    malloc_trim(0);
}

bool NetSide::read(uint8_t* byte) {
    return inbound_.pop(byte);  // service() refills
}

void NetSide::send(uint8_t byte) {
    if (!fd_.valid() || !answered_ || peer_closed_)
        return;
    if (outbound_.full())
        return;  // the caller has stopped reading; see kOutboundLimit
    codec_->encode(byte, outbound_.tail());
}

}  // namespace pc
