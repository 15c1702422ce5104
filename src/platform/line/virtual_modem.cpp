#include "platform/line/virtual_modem.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>

namespace pc {

VirtualModem::VirtualModem(CodecKind kind, HayesOptions options)
    : net_(kind), hayes_(this, options) {}

int VirtualModem::listen_on(const std::string& host, int port, std::string* error) {
    return net_.listen_on(host, port, error);
}

void VirtualModem::set_control(bool dtr, bool rts) {
    (void)rts;
    hayes_.set_dtr(dtr, now_ms_);
}

bool VirtualModem::read(uint8_t* byte) {
    if (hayes_.take_dte_byte(byte))
        return true;
    return hayes_.on_line() && net_.read(byte);
}

// The caller's hang-up reaches the modem once what the caller sent before it
// has been taken (or cannot be taken, off line).
bool VirtualModem::check_caller_gone() {
    if (!net_.peer_closed())
        return false;
    if (hayes_.on_line() && !net_.inbound_empty())
        return false;
    net_.hang_up(now_ms_);
    hayes_.caller_gone();
    return true;
}

bool VirtualModem::service(int64_t now_ms) {
    now_ms_ = now_ms;
    bool moved = net_.service(now_ms);
    if (net_.take_incoming()) {
        hayes_.incoming_call(now_ms);
        moved = true;
    }
    moved |= check_caller_gone();
    bool had = hayes_.has_dte_bytes();
    HayesModem::State state = hayes_.state();
    hayes_.tick(now_ms);
    moved |= hayes_.has_dte_bytes() != had || hayes_.state() != state;
    return moved;
}

int64_t VirtualModem::next_event_ms() const {
    return std::min(hayes_.next_event_ms(), net_.next_event_ms());
}

namespace {

constexpr int kPumpPollMs = 20;
constexpr int kDrainMs = 1000;
constexpr size_t kChildChunk = 4096;

// A stream socket pair instead of a pty (ChildOptions::terminal off).
int open_socket_pair(int* master, int* slave) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return 1;
    *master = sv[0];
    *slave = sv[1];
    fcntl(*master, F_SETFL, fcntl(*master, F_GETFL) | O_NONBLOCK);
    return 0;
}

int open_raw_pty(int* master, int* slave) {
    if (openpty(master, slave, nullptr, nullptr, nullptr) != 0)
        return 1;
    termios t{};
    tcgetattr(*slave, &t);
    cfmakeraw(&t);
    tcsetattr(*slave, TCSANOW, &t);
    fcntl(*master, F_SETFL, fcntl(*master, F_GETFL) | O_NONBLOCK);
    fcntl(*master, F_SETFD, FD_CLOEXEC);
    fcntl(*slave, F_SETFD, FD_CLOEXEC);
    return 0;
}

// The child's channels: what the caller types goes to `in`, what the child
// writes comes from `outs`. The child's ends are kept open here until it has
// ended, so no channel reports closed while its last bytes are on the way.
struct ChildChannels {
    int in = -1;
    std::vector<int> outs;
    std::vector<int> child_ends;  // child_ends[0] stdin, back() stdout
    void close_ours() {
        for (int fd : outs)
            close(fd);  // `in` is one of them
        outs.clear();
        in = -1;
    }
    ~ChildChannels() {
        close_ours();
        for (int fd : child_ends)
            close(fd);
    }
};

// With a terminal, standard input and the controlling terminal are a raw pty
// and standard output a stream socket. Output does not pass through the pty
// because a program that flushes its terminal when it ends (lrzsz's sz does
// tcdrain and then tcflush(TCIOFLUSH)) would otherwise throw away its last
// bytes if they have not been read from the master yet; on a pty, unlike a
// real port, tcdrain does not wait for that.
int open_channels(bool terminal, ChildChannels* ch) {
    int sock = -1;
    int sock_child = -1;
    if (open_socket_pair(&sock, &sock_child) != 0)
        return 1;
    if (!terminal) {
        ch->in = sock;
        ch->outs = {sock};
        ch->child_ends = {sock_child};
        return 0;
    }
    int master = -1;
    int slave = -1;
    if (open_raw_pty(&master, &slave) != 0) {
        close(sock);
        close(sock_child);
        return 1;
    }
    ch->in = master;
    ch->outs = {master, sock};  // the pty still carries echo and /dev/tty output
    ch->child_ends = {slave, sock_child};
    return 0;
}

}  // namespace

// Bytes are pumped between the child and the connection until the child
// ends. Callers who arrive meanwhile hear the busy notice.
int VirtualModem::run_child(const std::vector<std::string>& argv, const ChildOptions& options) {
    ChildChannels ch;
    if (open_channels(options.terminal, &ch) != 0)
        return -1;
    pid_t pid =
        lend_spawn(argv, options, ch.child_ends.front(), ch.child_ends.back(), options.terminal);
    if (pid < 0)
        return -1;
    std::string to_child;
    int result = -1;
    int64_t pump_ms = now_ms_;  // the machine's clock stands still meanwhile
    bool hung_up = false;
    // Moves what the child wrote to the caller.
    auto pump_from_child = [&]() {
        uint8_t buf[kChildChunk];
        for (int fd : ch.outs) {
            while (net_.outbound_pending() <= NetSide::kOutboundLimit / 2) {
                ssize_t n = ::read(fd, buf, sizeof buf);
                if (n <= 0)
                    break;
                for (ssize_t i = 0; i < n; ++i)
                    net_.send(buf[i]);
            }
        }
    };
    auto child_fds = [&](std::vector<pollfd>& fds) {
        for (int fd : ch.outs) {
            short events = POLLIN;
            if (fd == ch.in && !to_child.empty())
                events |= POLLOUT;
            fds.push_back({fd, events, 0});
        }
    };
    for (;;) {
        if (!hung_up) {
            uint8_t b = 0;
            while (to_child.size() < kChildChunk && hayes_.connected() && net_.read(&b))
                to_child.push_back(static_cast<char>(b));
            while (!to_child.empty()) {
                ssize_t n = ::write(ch.in, to_child.data(), to_child.size());
                if (n <= 0)
                    break;
                to_child.erase(0, static_cast<size_t>(n));
            }
            pump_from_child();
        }
        net_.service(pump_ms);
        if (!hung_up && hayes_.connected() && net_.peer_closed() && net_.inbound_empty()) {
            // The caller hung up: so does the child's line.
            check_caller_gone();
            hung_up = true;
            to_child.clear();
            ch.close_ours();  // the pty hangs up, the socket reads as ended
            kill(-pid, SIGHUP);
        }
        int status = 0;
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) {
            result = lend_exit_code(status);
            break;
        }
        if (w < 0 && errno != EINTR)
            break;
        std::vector<pollfd> fds;
        if (!hung_up)
            child_fds(fds);
        net_.collect_fds(fds);
        poll(fds.data(), fds.size(), kPumpPollMs);
        pump_ms += kPumpPollMs;
    }
    if (!hung_up) {
        // What the child wrote last: read until it stays quiet (bounded, as
        // a program the child left behind may go on writing).
        for (int waited_ms = 0; waited_ms < kDrainMs; waited_ms += kPumpPollMs) {
            pump_from_child();
            net_.service(pump_ms);
            std::vector<pollfd> fds;
            child_fds(fds);
            if (poll(fds.data(), fds.size(), kPumpPollMs) <= 0)
                break;
        }
        pump_from_child();
    }
    // The child's last words go out before the UART has the line again.
    net_.service(pump_ms);
    for (int waited_ms = 0; waited_ms < kDrainMs && net_.outbound_pending() > 0;
         waited_ms += kPumpPollMs) {
        std::vector<pollfd> fds;
        net_.collect_fds(fds);
        poll(fds.data(), fds.size(), kPumpPollMs);
        pump_ms += kPumpPollMs;
        net_.service(pump_ms);
    }
    return result;
}

}  // namespace pc
