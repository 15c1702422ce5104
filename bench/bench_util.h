// Small measuring and calling helpers the benchmarks share: wall and CPU
// seconds, and a loopback TCP caller.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdint.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace kvbench {

using Clock = std::chrono::steady_clock;

// Wall seconds from `t` to now.
inline double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// User plus system seconds in `r`.
inline double cpu_seconds(const rusage& r) {
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// User plus system seconds this process has used so far.
inline double cpu_seconds() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return cpu_seconds(r);
}

// Connects to 127.0.0.1:`port` with Nagle off; the socket, or -1.
// `type_flags` is or-ed into the socket type (e.g. SOCK_CLOEXEC).
inline int dial(int port, int type_flags = 0) {
    int fd = socket(AF_INET, SOCK_STREAM | type_flags, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

}  // namespace kvbench
