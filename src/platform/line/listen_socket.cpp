/*
 * Opens listening TCP sockets, accepts callers from them and watches how their connections end.
 * listen_tcp turns a numeric host into a bound, non-blocking listener; accept_tcp takes one
 * waiting connection from it, tunes the socket and has peer_address work out where it comes from.
 * The last two functions serve a connection's edges: one notices a hang-up before the call is
 * answered, the other drains input while a connection closes. No state is kept here; descriptors
 * are owned by the UniqueFd handed back.
 */
#include "platform/line/listen_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>

namespace line {

namespace {

// A vanished caller is given up after about 90 s idle (or 60 s of unacked
// output), as a lost carrier would be.
constexpr int kKeepIdleS = 60;
// Probing starts after 60 s of silence, and three unanswered probes 10 s apart end the connection:
// 60 + 3 * 10 = 90 s.
constexpr int kKeepIntervalS = 10;
constexpr int kKeepCount = 3;
constexpr unsigned kUserTimeoutMs = 60000;

// A caller's connection as every way in keeps it: TCP keep-alives (a caller
// who vanishes is noticed) and no Nagle delay (a protocol block's last bytes,
// or an echoed key, leave at once).
void tune_caller_socket(int fd) {
    int on = 1;
    int idle = kKeepIdleS;
    int interval = kKeepIntervalS;
    int count = kKeepCount;
    unsigned user_timeout = kUserTimeoutMs;
    // Results are ignored: a connection that refuses an option is still usable, only less well
    // tuned.
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout, sizeof user_timeout);
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace

base::UniqueFd listen_tcp(const std::string& host, int port, int backlog, int* bound_port,
                          std::string* error) {
    sockaddr_storage addr{};
    socklen_t addr_len = 0;
    // inet_pton() takes numeric addresses only, so the one accepted name is replaced first;
    // localhost therefore means IPv4 loopback alone.
    const std::string numeric = host == "localhost" ? "127.0.0.1" : host;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
    if (inet_pton(AF_INET, numeric.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        addr_len = sizeof *v4;
    } else if (inet_pton(AF_INET6, numeric.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        addr_len = sizeof *v6;
    } else {
        *error = "not an IPv4 or IPv6 address: " + host + " (names are not looked up)";
        return base::UniqueFd();
    }
    base::UniqueFd fd(socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        *error = "cannot listen on " + address_text(host, port) + ": " + std::strerror(errno);
        return fd;
    }
    int on = 1;
    // Lets a restarted program bind the port again while old connections on it are still in
    // TIME_WAIT.
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (addr.ss_family == AF_INET6) {
        // [::] takes IPv4 callers too; a specific IPv6 address only its own.
        int v6_only = IN6_IS_ADDR_UNSPECIFIED(&v6->sin6_addr) ? 0 : 1;
        // Must come before bind(), as Linux refuses to change this option on a bound socket.
        setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &v6_only, sizeof v6_only);
    }
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), addr_len) != 0 ||
        listen(fd.get(), backlog) != 0) {
        *error = "cannot listen on " + address_text(host, port) + ": " + std::strerror(errno);
        return base::UniqueFd();
    }
    // With port 0 the kernel picks a free port, so the real number has to be read back from the
    // socket.
    socklen_t len = sizeof addr;
    getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    *bound_port = ntohs(addr.ss_family == AF_INET6 ? v6->sin6_port : v4->sin_port);
    return fd;
}

std::string bracketed(const std::string& host) {
    // Only an IPv6 address contains a colon; without brackets its end could not be told from the
    // port, so "::1" with port 23 becomes "[::1]:23".
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

std::string address_text(const std::string& host, int port) {
    return bracketed(host) + ":" + std::to_string(port);
}

// Any other address family leaves both strings empty and the port 0.
PeerAddress peer_address(const sockaddr_storage& from) {
    PeerAddress peer;
    char text[INET6_ADDRSTRLEN] = "";
    if (from.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&from);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        peer.port = ntohs(in->sin_port);
        peer.address = text;
        peer.source = peer.address;
    } else if (from.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&from);
        peer.port = ntohs(in6->sin6_port);
        // A dual-stack listener reports an IPv4 caller as a mapped IPv6 address whose last 4 of 16
        // bytes, from index 12, are the IPv4 address. Unwrapping it gives the caller the same
        // source as on an IPv4 listener; otherwise all IPv4 callers would share a single /64.
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
            inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], text, sizeof text);
            peer.address = text;
            peer.source = peer.address;
        } else {
            inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
            peer.address = text;
            in6_addr network = in6->sin6_addr;
            // Clearing the last 8 bytes keeps the first 64 bits, so two hosts in one /64 give the
            // same source text.
            std::memset(&network.s6_addr[8], 0, 8);
            inet_ntop(AF_INET6, &network, text, sizeof text);
            peer.source = std::string(text) + "/64";
        }
    }
    return peer;
}

base::UniqueFd accept_tcp(int listen_fd, PeerAddress* peer) {
    // A zero timeout makes this a look, not a wait. When nothing is waiting, *peer is left
    // untouched.
    pollfd ready{listen_fd, POLLIN, 0};
    if (poll(&ready, 1, 0) <= 0 || !(ready.revents & POLLIN))
        return base::UniqueFd();
    sockaddr_storage from{};
    socklen_t len = sizeof from;
    base::UniqueFd fd(
        accept4(listen_fd, reinterpret_cast<sockaddr*>(&from), &len, SOCK_NONBLOCK | SOCK_CLOEXEC));
    *peer = fd.valid() ? peer_address(from) : PeerAddress{};
    if (fd.valid())
        tune_caller_socket(fd.get());
    return fd;
}

bool caller_hung_up(int fd, short found, bool told) {
    // Starts from the earlier poll's findings, which stand when `told` is set; otherwise a fresh
    // poll overwrites them, or they are cleared if it finds nothing.
    pollfd p{fd, POLLRDHUP, found};
    if (!told && poll(&p, 1, 0) <= 0)
        p.revents = 0;
    // POLLHUP and POLLERR are reported by poll() without being asked for, so a failed connection
    // counts as hung up too.
    return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool discard_until_closed(int fd) {
    char sink[1024];
    for (;;) {
        // The descriptor must be non-blocking, or this would wait for the peer. Reading goes on
        // until the queue is empty (false, call again later), the peer has closed (0) or a real
        // error occurs (both true). An interrupted read also returns false.
        ssize_t n = recv(fd, sink, sizeof sink, 0);
        if (n > 0)
            continue;
        return n == 0 || !(errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    }
}

}  // namespace line
