#include "platform/line/listen_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>

namespace pc {

namespace {

// A vanished caller is given up after about 90 s idle (or 60 s of unacked
// output), as a lost carrier would be.
constexpr int kKeepIdleS = 60;
constexpr int kKeepIntervalS = 10;
constexpr int kKeepCount = 3;
constexpr unsigned kUserTimeoutMs = 60000;

}  // namespace

UniqueFd listen_tcp(const std::string& host, int port, int backlog, int* bound_port,
                    std::string* error) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const std::string numeric = host == "localhost" ? "127.0.0.1" : host;
    if (inet_pton(AF_INET, numeric.c_str(), &addr.sin_addr) != 1) {
        *error = "not an IPv4 address: " + host;
        return UniqueFd();
    }
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        *error = std::string("socket: ") + std::strerror(errno);
        return fd;
    }
    int on = 1;
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(fd.get(), backlog) != 0) {
        *error =
            "cannot listen on " + host + ":" + std::to_string(port) + ": " + std::strerror(errno);
        return UniqueFd();
    }
    socklen_t len = sizeof addr;
    getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    *bound_port = ntohs(addr.sin_port);
    return fd;
}

void tune_caller_socket(int fd) {
    int on = 1;
    int idle = kKeepIdleS;
    int interval = kKeepIntervalS;
    int count = kKeepCount;
    unsigned user_timeout = kUserTimeoutMs;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout, sizeof user_timeout);
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

UniqueFd accept_peer(int listen_fd, PeerAddress* peer) {
    sockaddr_storage from{};
    socklen_t len = sizeof from;
    UniqueFd fd(
        accept4(listen_fd, reinterpret_cast<sockaddr*>(&from), &len, SOCK_NONBLOCK | SOCK_CLOEXEC));
    peer->address.clear();
    peer->port = 0;
    if (!fd.valid())
        return fd;
    char text[INET6_ADDRSTRLEN] = "";
    if (from.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&from);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        peer->port = ntohs(in->sin_port);
    } else if (from.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&from);
        inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        peer->port = ntohs(in6->sin6_port);
    }
    peer->address = text;
    return fd;
}

UniqueFd accept_tcp(int listen_fd, PeerAddress* peer) {
    pollfd ready{listen_fd, POLLIN, 0};
    if (poll(&ready, 1, 0) <= 0 || !(ready.revents & POLLIN))
        return UniqueFd();
    UniqueFd fd = accept_peer(listen_fd, peer);
    if (fd.valid())
        tune_caller_socket(fd.get());
    return fd;
}

}  // namespace pc
