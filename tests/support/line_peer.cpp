/*
 * Plays the remote side of real loopback TCP connections and drives the line under test by hand.
 * Caller holds one connection and Swarm many; both read without blocking and remember when the
 * other end has closed. LineRig gives the line its time through now_ms while the sockets run in
 * real time: until sleeps with now_ms standing still, and advance moves now_ms without sleeping.
 */
#include "line_peer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "platform/line/virtual_modem.h"

namespace linetest {

Caller::~Caller() {
    if (fd_ >= 0)
        close(fd_);
}

namespace {

// Binds `fd` to the loopback address `source` (port chosen by the system).
void bind_source(int fd, const char* source) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0) << source;
}

}  // namespace

// The system completes a connection to a listening port before the host accepts it, so true does
// not mean that the host has taken the call.
bool Caller::dial(int port, const char* source) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bind_source(fd_, source);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return false;
    return true;
}

// Sends piece by piece without blocking. When the socket takes no more, incoming bytes are read
// and 1 ms passes before the next try. The limit of 10000 rounds keeps a stuck peer from hanging
// the test, and MSG_NOSIGNAL turns a broken connection into an error instead of a SIGPIPE.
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
    // Keeps the destructor from closing the descriptor again, and makes drain report the
    // connection as closed.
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
        // A result of 0 is the peer's orderly close. The three listed errors only mean that
        // nothing can be read now; others, such as a reset, count as closed.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            closed_ = true;
        return closed_;
    }
}

Swarm::~Swarm() {
    for (int fd : fds_)
        close(fd);
}

// Sockets are non-blocking, so connect returns at once and its outcome shows later in take. The
// three vectors grow together, so one index names the same caller in each. If descriptors run out,
// fewer than count are dialled.
void Swarm::dial(int port, int count, const char* source) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < count; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            break;
        bind_source(fd, source);
        connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        fds_.push_back(fd);
        closed_.push_back(false);
        received_.emplace_back();
    }
}

// Makes one try per connection and does not repeat a partial send, so it suits short texts.
void Swarm::send_all(const std::string& bytes) {
    for (size_t i = 0; i < fds_.size(); ++i) {
        if (!closed_[i])
            ::send(fds_[i], bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
}

// Reads on after enough text is kept, so that the socket empties and a close behind the data is
// noticed. The size is checked before appending, so the text can pass 256: 200 bytes held plus a
// read of 4096 gives 4296.
void Swarm::take(size_t i) {
    char buf[4096];
    while (!closed_[i]) {
        ssize_t n = recv(fds_[i], buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            // Only the start of what arrived is kept (a greeting, a notice).
            if (received_[i].size() < 256)
                received_[i].append(buf, static_cast<size_t>(n));
            continue;
        }
        // ENOTCONN and EINPROGRESS belong to a connection still being set up, which must not count
        // as closed.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR &&
                       errno != ENOTCONN && errno != EINPROGRESS))
            closed_[i] = true;
        break;
    }
}

// Reads from every connection first, so the count is current. It covers all closes so far, as a
// closed mark is never taken back.
int Swarm::closed() {
    int count = 0;
    for (size_t i = 0; i < fds_.size(); ++i) {
        take(i);
        count += closed_[i] ? 1 : 0;
    }
    return count;
}

bool Swarm::is_closed(int i) {
    take(static_cast<size_t>(i));
    return closed_[static_cast<size_t>(i)];
}

// The reference lasts only until the next dial, which may move the strings.
const std::string& Swarm::received(int i) {
    take(static_cast<size_t>(i));
    return received_[static_cast<size_t>(i)];
}

KeyDir::KeyDir() {
    // mkdtemp writes the unique name over the Xs, so this must be a writable array and not a
    // literal.
    char tmpl[] = "/tmp/kv_sshkey_XXXXXX";
    path = mkdtemp(tmpl);
}

KeyDir::~KeyDir() {
    std::filesystem::remove_all(path);
}

void LineRig::service() {
    // As the machine does: the line learns what its descriptors have first.
    std::vector<pollfd> fds;
    line_->collect_fds(fds);
    // The zero timeout makes poll return at once. After a failure the list is emptied, so the line
    // is not given results that poll never filled in.
    if (!fds.empty() && poll(fds.data(), fds.size(), 0) < 0)
        fds.clear();
    line_->take_ready(fds);
    line_->service(now_ms);
}

// The line is serviced first, so bytes it has just taken in are read in the same pass, and callers
// then collect what it has sent.
void LineRig::pump() {
    service();
    uint8_t b = 0;
    while (line_->read(&b))
        dte.push_back(static_cast<char>(b));
    for (Caller* c : callers_)
        c->drain();
}

// Waits up to about max_loops milliseconds of real time for the sockets. Timeouts that depend on
// now_ms do not advance here; use advance for those.
bool LineRig::until(const std::function<bool()>& pred, int max_loops) {
    for (int i = 0; i < max_loops; ++i) {
        pump();
        if (pred())
            return true;
        usleep(1000);
    }
    return false;
}

// Time moves in whole steps, so 25 ms in steps of 10 becomes 30. The step must be positive or the
// loop would not end.
void LineRig::advance(int64_t ms, int64_t step_ms) {
    for (int64_t t = 0; t < ms; t += step_ms) {
        now_ms += step_ms;
        pump();
    }
}

// Each character gets 1 ms of line time and a full pass before the next is written.
void LineRig::type(const std::string& text) {
    for (char c : text) {
        line_->write(static_cast<uint8_t>(c));
        now_ms += 1;
        pump();
    }
}

std::unique_ptr<LineRig> modem_rig(const std::string& ways, line::VirtualModem** modem,
                                   const line::LineSettings& settings) {
    std::string error;
    auto line = line::make_line(ways, &error, settings);
    EXPECT_NE(line, nullptr) << error;
    *modem = dynamic_cast<line::VirtualModem*>(line.get());
    // The rig now owns the modem, so the pointer handed out above is good only while the rig
    // lives.
    auto rig = std::make_unique<LineRig>(std::move(line));
    rig->line().set_rate(9600);
    rig->line().set_control(true, true);
    rig->type("ATE0\r");
    // Drops the echo of the ATE0 command and the answer to it, so a test sees only what comes
    // later.
    rig->dte.clear();
    return rig;
}

}  // namespace linetest
