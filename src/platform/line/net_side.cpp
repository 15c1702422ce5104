#include "platform/line/net_side.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace pc {

NetSide::~NetSide() {
    if (fd_ >= 0)
        close(fd_);
    if (listen_fd_ >= 0)
        close(listen_fd_);
    for (auto& l : lingering_)
        close(l.fd);
}

int NetSide::listen_on(const std::string& host, int port, std::string* error) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const std::string numeric = host == "localhost" ? "127.0.0.1" : host;
    if (inet_pton(AF_INET, numeric.c_str(), &addr.sin_addr) != 1) {
        *error = "not an IPv4 address: " + host;
        return 1;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::string("socket: ") + std::strerror(errno);
        return 1;
    }
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) {
        *error =
            "cannot listen on " + host + ":" + std::to_string(port) + ": " + std::strerror(errno);
        close(fd);
        return 1;
    }
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    bound_port_ = ntohs(addr.sin_port);
    listen_fd_ = fd;
    return 0;
}

void NetSide::let_go(int fd, std::string pending, int64_t now_ms) {
    Lingering l;
    l.fd = fd;
    l.pending = std::move(pending);
    l.deadline_ms = now_ms + kLingerMs;
    lingering_.push_back(std::move(l));
}

void NetSide::accept_callers(int64_t now_ms) {
    if (listen_fd_ < 0)
        return;
    // Look before accepting: accept4() on an empty backlog still creates and
    // destroys a socket, which made it the costliest call of a busy line.
    pollfd ready{listen_fd_, POLLIN, 0};
    if (poll(&ready, 1, 0) <= 0 || !(ready.revents & POLLIN))
        return;
    for (;;) {
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        if (fd_ >= 0) {
            let_go(fd, kBusyNotice, now_ms);
            continue;
        }
        fd_ = fd;
        answered_ = false;
        peer_closed_ = false;
        incoming_ = true;
        inbound_.clear();
        outbound_.clear();
        out_head_ = 0;
        codec_ = make_codec(kind_);
        codec_->start(outbound_);
    }
}

bool NetSide::flush() {
    bool moved = false;
    while (out_head_ < outbound_.size()) {
        ssize_t n =
            ::send(fd_, outbound_.data() + out_head_, outbound_.size() - out_head_, MSG_NOSIGNAL);
        if (n > 0) {
            out_head_ += static_cast<size_t>(n);
            moved = true;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            break;
        peer_closed_ = true;  // reset or broken: nothing more goes out
        out_head_ = outbound_.size();
        break;
    }
    if (out_head_ == outbound_.size()) {
        outbound_.clear();
        out_head_ = 0;
    }
    return moved;
}

bool NetSide::fill() {
    if (peer_closed_)
        return false;
    bool moved = false;
    for (size_t room; (room = inbound_.room()) > 0;) {
        uint8_t buf[kInboundCapacity];
        ssize_t n = recv(fd_, buf, room, 0);
        if (n > 0) {
            decoded_.clear();
            codec_->decode(buf, static_cast<size_t>(n), decoded_, outbound_);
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
        while (!done && !l.pending.empty()) {
            ssize_t n = ::send(l.fd, l.pending.data(), l.pending.size(), MSG_NOSIGNAL);
            if (n > 0)
                l.pending.erase(0, static_cast<size_t>(n));
            else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                break;
            else
                done = true;
        }
        if (!done && l.pending.empty() && !l.shut) {
            shutdown(l.fd, SHUT_WR);
            l.shut = true;
        }
        // Read and discard until the peer closes too, so that unread input
        // does not turn our close into a reset that loses the last bytes.
        char sink[1024];
        while (!done) {
            ssize_t n = recv(l.fd, sink, sizeof sink, 0);
            if (n > 0)
                continue;
            if (n == 0)
                done = true;  // the peer has closed too
            else if (!(errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                done = true;
            break;
        }
        if (done) {
            close(l.fd);
            lingering_.erase(lingering_.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

bool NetSide::service(int64_t now_ms) {
    now_ms_ = now_ms;
    bool moved = false;
    bool had = fd_ >= 0;
    accept_callers(now_ms);
    moved |= (fd_ >= 0) != had;
    if (fd_ >= 0) {
        moved |= flush();
        if (answered_) {
            moved |= fill();
        } else if (!peer_closed_) {
            // Not answered yet: leave the caller's bytes in the socket and
            // only look whether the caller has gone.
            pollfd p{fd_, POLLRDHUP, 0};
            if (poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
                peer_closed_ = true;
                moved = true;
            }
        }
    }
    service_lingering(now_ms);
    return moved;
}

void NetSide::collect_fds(std::vector<pollfd>& fds) const {
    if (listen_fd_ >= 0)
        fds.push_back({listen_fd_, POLLIN, 0});
    if (fd_ >= 0 && !peer_closed_) {
        short events = 0;
        if (!answered_)
            events |= POLLRDHUP;
        else if (inbound_.size() < kInboundCapacity)
            events |= POLLIN;
        if (out_head_ < outbound_.size())
            events |= POLLOUT;
        fds.push_back({fd_, events, 0});
    }
    for (const auto& l : lingering_)
        fds.push_back({l.fd, static_cast<short>(POLLIN | (l.pending.empty() ? 0 : POLLOUT)), 0});
}

int64_t NetSide::next_event_ms() const {
    int64_t next = INT64_MAX;
    for (const auto& l : lingering_)
        next = std::min(next, l.deadline_ms);
    return next;
}

bool NetSide::take_incoming() {
    bool was = incoming_;
    incoming_ = false;
    return was;
}

bool NetSide::answer() {
    if (fd_ < 0 || peer_closed_)
        return false;
    answered_ = true;
    fill();
    return true;
}

void NetSide::hang_up(int64_t now_ms) {
    if (fd_ < 0)
        return;
    let_go(fd_, peer_closed_ ? std::string() : outbound_.substr(out_head_), now_ms);
    fd_ = -1;
    answered_ = false;
    peer_closed_ = false;
    incoming_ = false;
    codec_.reset();
    inbound_.clear();
    outbound_.clear();
    out_head_ = 0;
    service_lingering(now_ms);
}

bool NetSide::read(uint8_t* byte) {
    return inbound_.pop(byte);  // service() refills
}

void NetSide::send(uint8_t byte) {
    if (fd_ < 0 || !answered_ || peer_closed_)
        return;
    if (outbound_.size() - out_head_ >= kOutboundLimit)
        return;  // the caller has stopped reading; see kOutboundLimit
    codec_->encode(byte, outbound_);
}

}  // namespace pc
