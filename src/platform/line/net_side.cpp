#include "platform/line/net_side.h"

#include <errno.h>
#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>

#include "platform/line/connected_side_impl.h"
#include "platform/line/listen_socket.h"
#include "platform/line/outbound_queue.h"

namespace line {

namespace {

enum class Stage {
    kCall,     // the caller's connection
    kClosing,  // what is queued goes out, then the connection ends
};

}  // namespace

// `more` stays false: the socket is read only into free room.
struct NetConn : ConnState<Stage> {
    base::UniqueFd fd;
    bool send_blocked = false;           // the socket took not all that was queued
    bool shut = false;                   // our end is shut: all was delivered
    bool large = false;                  // its last words were large: trim the heap after
    bool done = false;                   // to be dropped
    std::unique_ptr<StreamCodec> codec;  // the caller's, until let go

    // Telnet doubles IAC.
    void put(uint8_t byte) { codec->encode(byte, outbound.tail()); }
    bool finished() const { return done; }
    int poll_fd() const { return fd.get(); }

    ~NetConn() {
        // The last words of a caller who stopped reading may have been
        // large: that memory goes back to the system.
        if (large) {
            outbound.release();
            malloc_trim(0);
        }
    }
};

template class ConnectedSide<NetConn>;

namespace {

// The last words go at once where the socket takes them, so that even a
// connection soon let go for another has heard them; the rest when the poll
// finds the socket ready.
void say_last_words(NetConn& c) {
    bool sent = false;
    c.outbound.write_to(c.fd.get(), OutboundQueue::Sink::kSocket, &sent);
    c.ready.told = false;  // tried at once, then when the poll finds it ready
}

// A connection let go delivers what it holds, shuts its end and reads what
// the peer still sends until the peer closes too, or the linger ends.
void finish_last_words(NetConn& c, int64_t now_ms) {
    bool done = now_ms >= c.deadline_ms;
    const short any = POLLIN | POLLOUT | POLLHUP | POLLERR;
    if (!done && !c.ready.ready(any))
        return;
    c.ready.used(any);
    bool sent = false;
    if (!done && c.outbound.write_to(c.fd.get(), OutboundQueue::Sink::kSocket, &sent) != 0)
        done = true;
    if (!done && c.outbound.empty() && !c.shut) {
        shutdown(c.fd.get(), SHUT_WR);
        c.shut = true;
    }
    if (!done && discard_until_closed(c.fd.get()))
        done = true;
    c.done = done;
}

}  // namespace

NetSide::NetSide(CodecKind kind) : ConnectedSide(kLimits, 0), kind_(kind) {}

NetSide::~NetSide() = default;

const char* NetSide::way() const {
    return kind_ == CodecKind::kTelnet ? "telnet" : "tcp";
}

std::string NetSide::describe() const {
    return std::string(way()) + " " + address_text(host_, bound_port_);
}

int NetSide::listen_on(const std::string& host, int port, std::string* error) {
    return listen(host, port, kListenBacklog, error);
}

std::unique_ptr<NetConn> NetSide::open_conn(base::UniqueFd fd, PeerAddress peer, int64_t now_ms) {
    auto c = std::make_unique<NetConn>();
    c->fd = std::move(fd);
    c->peer = std::move(peer);
    c->last_heard_ms = now_ms;
    if (!take_call(*c, now_ms)) {
        say_last_words(*c);  // the busy notice
        return c;
    }
    c->codec = make_codec(kind_);
    c->codec->start(c->outbound.tail());  // the telnet offer
    return c;
}

bool NetSide::fill(NetConn& c) {
    if (c.peer_closed)
        return false;
    bool moved = false;
    // Telnet replies go out too: while the caller does not take what is
    // queued for it, nothing more is read from it (TCP holds it back).
    for (size_t room; !c.outbound.full() && (room = inbound_.room()) > 0;) {
        uint8_t buf[kInboundCapacity];
        ssize_t n = recv(c.fd.get(), buf, room, 0);
        if (n > 0) {
            decoded_.clear();
            c.codec->decode(buf, static_cast<size_t>(n), decoded_, c.outbound.tail());
            inbound_.append(decoded_);
            c.last_heard_ms = now_ms_;
            moved = true;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            break;
        c.peer_closed = true;
        moved = true;
        break;
    }
    return moved;
}

bool NetSide::service_conn(NetConn& c, int64_t now_ms) {
    if (c.stage == Stage::kClosing) {
        finish_last_words(c, now_ms);
        return false;
    }
    bool moved = false;
    // Queued bytes are written at once; after the socket was full, when the
    // poll finds it writable again.
    if (!c.outbound.empty() && (!c.send_blocked || c.ready.ready(POLLOUT | POLLERR | POLLHUP))) {
        bool sent = false;
        if (c.outbound.write_to(c.fd.get(), OutboundQueue::Sink::kSocket, &sent) != 0)
            c.peer_closed = true;  // reset or broken: nothing more goes out
        moved |= sent;
        c.send_blocked = !c.outbound.empty();
    }
    const short readable = POLLIN | POLLRDHUP | POLLHUP | POLLERR;
    if (c.answered && c.ready.ready(readable)) {
        moved |= fill(c);
        c.ready.used(readable);
    } else if (!c.answered && !c.peer_closed && c.ready.ready(readable)) {
        // Not answered yet: leave the caller's bytes in the socket and only
        // look whether the caller has gone.
        if (caller_hung_up(c.fd.get(), c.ready.events, c.ready.told)) {
            c.peer_closed = true;
            moved = true;
        }
        c.ready.used(readable);
    }
    return moved;
}

void NetSide::collect_fds(std::vector<pollfd>& fds) const {
    collect_listener(fds);
    for (const auto& c : conns_) {
        const short out = c->outbound.empty() ? 0 : POLLOUT;
        if (c->stage == Stage::kClosing) {
            fds.push_back({c->fd.get(), static_cast<short>(POLLIN | out), 0});
            continue;
        }
        if (c->peer_closed)
            continue;
        short events = out;
        if (!c->answered)
            events |= POLLRDHUP;
        else if (inbound_.size() < kInboundCapacity && !c->outbound.full())
            events |= POLLIN;
        fds.push_back({c->fd.get(), events, 0});
    }
}

void NetSide::let_go(NetConn& c) {
    if (c.peer_closed)
        c.outbound.release();
    c.large = c.outbound.capacity() > kTrimAboveBytes;
    c.codec.reset();
    say_last_words(c);
    // A call's buffers may have grown to their limits; the next call starts
    // small.
    std::string().swap(decoded_);
    malloc_trim(0);
}

void NetSide::turn_away(const std::string& notice, int64_t now_ms) {
    if (caller_ != nullptr && !caller_->answered)
        ConnectedSide::turn_away(notice, now_ms);
}

}  // namespace line
