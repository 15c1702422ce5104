#include "line_peer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/line/virtual_modem.h"

namespace linetest {

Caller::~Caller() {
    if (fd_ >= 0)
        close(fd_);
}

bool Caller::dial(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return false;
    return true;
}

void Caller::send(const std::string& bytes) {
    size_t done = 0;
    for (int loops = 0; done < bytes.size() && loops < 10000; ++loops) {
        ssize_t n =
            ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        drain();
        usleep(1000);
    }
}

void Caller::hang_up() {
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

bool Caller::drain() {
    if (fd_ < 0)
        return true;
    char buf[4096];
    for (;;) {
        ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            received.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            closed_ = true;
        return closed_;
    }
}

Swarm::~Swarm() {
    for (int fd : fds_)
        close(fd);
}

void Swarm::dial(int port, int count) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < count; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            break;
        connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        fds_.push_back(fd);
        closed_.push_back(false);
    }
}

void Swarm::send_all(const std::string& bytes) {
    for (size_t i = 0; i < fds_.size(); ++i) {
        if (!closed_[i])
            ::send(fds_[i], bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
}

int Swarm::closed() {
    int count = 0;
    for (size_t i = 0; i < fds_.size(); ++i) {
        char buf[4096];
        while (!closed_[i]) {
            ssize_t n = recv(fds_[i], buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0)
                continue;
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR &&
                           errno != ENOTCONN && errno != EINPROGRESS))
                closed_[i] = true;
            break;
        }
        count += closed_[i] ? 1 : 0;
    }
    return count;
}

void LineRig::service() {
    // As the machine does: the line learns what its descriptors have first.
    std::vector<pollfd> fds;
    line_->collect_fds(fds);
    if (!fds.empty() && poll(fds.data(), fds.size(), 0) < 0)
        fds.clear();
    line_->take_ready(fds);
    line_->service(now_ms);
}

void LineRig::pump() {
    service();
    uint8_t b = 0;
    while (line_->read(&b))
        dte.push_back(static_cast<char>(b));
    for (Caller* c : callers_)
        c->drain();
}

bool LineRig::until(const std::function<bool()>& pred, int max_loops) {
    for (int i = 0; i < max_loops; ++i) {
        pump();
        if (pred())
            return true;
        usleep(1000);
    }
    return false;
}

void LineRig::advance(int64_t ms, int64_t step_ms) {
    for (int64_t t = 0; t < ms; t += step_ms) {
        now_ms += step_ms;
        pump();
    }
}

void LineRig::type(const std::string& text) {
    for (char c : text) {
        line_->write(static_cast<uint8_t>(c));
        now_ms += 1;
        pump();
    }
}

std::unique_ptr<LineRig> modem_rig(const std::string& ways, pc::VirtualModem** modem,
                                   const pc::LineSettings& settings) {
    std::string error;
    auto line = pc::make_line(ways, &error, settings);
    EXPECT_NE(line, nullptr) << error;
    *modem = dynamic_cast<pc::VirtualModem*>(line.get());
    auto rig = std::make_unique<LineRig>(std::move(line));
    rig->line().set_rate(9600);
    rig->line().set_control(true, true);
    rig->type("ATE0\r");
    rig->dte.clear();
    return rig;
}

}  // namespace linetest
