// VirtualModem::run_child: lending the connection to a child program. The
// caller's bytes go to the child's standard input, the child's output goes
// to the caller (through the codec, so telnet still escapes it), until the
// child ends. Callers who arrive meanwhile hear the busy notice.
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

#include "platform/base/process_end.h"
#include "platform/base/unique_fd.h"
#include "platform/line/lend.h"
#include "platform/line/virtual_modem.h"
#include "platform/pc/clock.h"

namespace line {

namespace {

// The longest wait between two looks at whether the child has ended.
constexpr int64_t kLookMs = 20;
// How long the child's last output, and then the caller's, may take to go.
constexpr int64_t kDrainMs = 1000;
constexpr size_t kChildChunk = 4096;

void set_nonblocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// A stream socket pair: ours first, the child's second.
int open_socket_pair(base::UniqueFd* ours, base::UniqueFd* child) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return 1;
    ours->reset(sv[0]);
    child->reset(sv[1]);
    set_nonblocking(ours->get());
    return 0;
}

// A pty, raw or set for a caller's shell: the master ours, the slave the
// child's.
int open_pty(bool shell, base::UniqueFd* master, base::UniqueFd* slave) {
    int m = -1;
    int s = -1;
    if (openpty(&m, &s, nullptr, nullptr, nullptr) != 0)
        return 1;
    master->reset(m);
    slave->reset(s);
    termios t{};
    tcgetattr(s, &t);
    cfmakeraw(&t);
    if (shell)
        lend_shell_termios(&t);
    tcsetattr(s, TCSANOW, &t);
    set_nonblocking(m);
    fcntl(m, F_SETFD, FD_CLOEXEC);
    fcntl(s, F_SETFD, FD_CLOEXEC);
    return 0;
}

// The child's channels: what the caller types goes to outs[0], what the
// child writes comes from every one of `outs`. The child's ends are kept
// open here until it has ended, so no channel reports closed while its last
// bytes are on the way.
struct ChildChannels {
    std::vector<base::UniqueFd> outs;
    std::vector<base::UniqueFd> child_ends;  // front() stdin, back() stdout
    int in() const { return outs.empty() ? -1 : outs.front().get(); }
};

// A caller's shell has one pty for everything, set as a serial terminal.
// For programs, with a terminal, standard input and the controlling terminal
// are a raw pty and standard output a stream socket. Their output does not
// pass through the pty because a program that flushes its terminal when it
// ends (lrzsz's sz does tcdrain and then tcflush(TCIOFLUSH)) would otherwise
// throw away its last bytes if they have not been read from the master yet;
// on a pty, unlike a real port, tcdrain does not wait for that.
int open_channels(const pc::ChildOptions& options, ChildChannels* ch) {
    if (options.shell) {
        base::UniqueFd master;
        base::UniqueFd slave;
        if (open_pty(true, &master, &slave) != 0)
            return 1;
        ch->outs.push_back(std::move(master));
        ch->child_ends.push_back(std::move(slave));
        return 0;
    }
    const bool terminal = options.terminal;
    base::UniqueFd sock;
    base::UniqueFd sock_child;
    if (open_socket_pair(&sock, &sock_child) != 0)
        return 1;
    if (terminal) {
        base::UniqueFd master;
        base::UniqueFd slave;
        if (open_pty(false, &master, &slave) != 0)
            return 1;
        // The pty still carries echo and what the child writes to /dev/tty.
        ch->outs.push_back(std::move(master));
        ch->child_ends.push_back(std::move(slave));
    }
    ch->outs.push_back(std::move(sock));
    ch->child_ends.push_back(std::move(sock_child));
    return 0;
}

}  // namespace

// One lending of the line: the child, its channels and the pump between
// them and the connection.
class LentCall {
  public:
    LentCall(VirtualModem& modem, const pc::ChildOptions& options)
        : modem_(modem), net_(modem.net_), options_(options) {}

    // The child's result (see Line::run_child).
    int run(const std::vector<std::string>& argv);

  private:
    int64_t machine_ms() const;
    void service_net();
    void pass_caller_input();
    void pass_child_output();
    void collect_child_fds(std::vector<pollfd>& fds) const;
    void see_caller_hang_up();
    void see_stop_request();
    bool child_ended(int* result);
    void wait_for_either();
    void drain_child_output();
    void drain_to_caller();

    VirtualModem& modem_;
    MultiSide& net_;
    const pc::ChildOptions& options_;
    ChildChannels ch_;
    pid_t pid_ = -1;
    std::string to_child_;
    bool after_cr_ = false;  // the caller's last byte to a shell was CR
    bool hung_up_ = false;
    bool stopping_ = false;
};

// The machine's time while the child runs: its clock when the lender gave
// one, else the time of the line's last service (it stands still).
int64_t LentCall::machine_ms() const {
    if (!options_.clock)
        return modem_.now_ms_;
    return std::max(modem_.now_ms_, options_.clock());
}

void LentCall::service_net() {
    modem_.now_ms_ = machine_ms();
    net_.service(modem_.now_ms_);
}

// What the caller typed, to the child.
void LentCall::pass_caller_input() {
    uint8_t b = 0;
    std::string typed;
    while (to_child_.size() + typed.size() < kChildChunk && modem_.hayes_.connected() &&
           net_.read(&b))
        typed.push_back(static_cast<char>(b));
    if (options_.shell)
        lend_shell_input(&typed, &after_cr_);
    to_child_ += typed;
    while (!to_child_.empty()) {
        ssize_t n = ::write(ch_.in(), to_child_.data(), to_child_.size());
        if (n <= 0)
            break;
        to_child_.erase(0, static_cast<size_t>(n));
    }
}

// What the child wrote, to the caller, while the caller keeps up.
void LentCall::pass_child_output() {
    uint8_t buf[kChildChunk];
    for (const base::UniqueFd& fd : ch_.outs) {
        while (net_.outbound_pending() <= NetSide::kOutboundLimit / 2) {
            ssize_t n = ::read(fd.get(), buf, sizeof buf);
            if (n <= 0)
                break;
            for (ssize_t i = 0; i < n; ++i)
                net_.send(buf[i]);
        }
    }
}

void LentCall::collect_child_fds(std::vector<pollfd>& fds) const {
    for (const base::UniqueFd& fd : ch_.outs) {
        short events = POLLIN;
        if (fd.get() == ch_.in() && !to_child_.empty())
            events |= POLLOUT;
        fds.push_back({fd.get(), events, 0});
    }
}

// The caller hung up: so does the child's line (the pty hangs up, the
// socket reads as ended).
void LentCall::see_caller_hang_up() {
    if (hung_up_ || !modem_.hayes_.connected() || !net_.peer_closed() || !net_.inbound_empty())
        return;
    modem_.check_caller_gone();
    hung_up_ = true;
    to_child_.clear();
    ch_.outs.clear();
    kill(-pid_, SIGHUP);
}

// The host is asked to end: the child's line hangs up first.
void LentCall::see_stop_request() {
    if (hung_up_ || stopping_ || base::stop_signal() == 0)
        return;
    kill(-pid_, SIGHUP);
    stopping_ = true;
}

// True when the child has ended (or cannot be waited for), with *result.
bool LentCall::child_ended(int* result) {
    int status = 0;
    pid_t w = waitpid(pid_, &status, WNOHANG);
    if (w == pid_) {
        *result = lend_exit_code(status);
        return true;
    }
    return w < 0 && errno != EINTR;
}

// Until the child or the connection has something, a time-out of the line
// falls due, or it is time to look at the child again.
void LentCall::wait_for_either() {
    std::vector<pollfd> fds;
    if (!hung_up_)
        collect_child_fds(fds);
    net_.collect_fds(fds);
    int64_t wait_ms = std::clamp<int64_t>(net_.next_event_ms() - machine_ms(), 0, kLookMs);
    if (poll(fds.data(), fds.size(), static_cast<int>(wait_ms)) < 0)
        fds.clear();
    net_.take_ready(fds);
}

// What the child wrote last: read until it stays quiet (bounded, as a
// program the child left behind may go on writing).
void LentCall::drain_child_output() {
    for (const int64_t until = pc::monotonic_ms() + kDrainMs; pc::monotonic_ms() < until;) {
        pass_child_output();
        service_net();
        std::vector<pollfd> fds;
        collect_child_fds(fds);
        if (poll(fds.data(), fds.size(), static_cast<int>(kLookMs)) <= 0)
            break;
    }
    pass_child_output();
}

// The child's last words go out before the UART has the line again.
void LentCall::drain_to_caller() {
    service_net();
    for (const int64_t until = pc::monotonic_ms() + kDrainMs;
         net_.outbound_pending() > 0 && pc::monotonic_ms() < until;) {
        std::vector<pollfd> fds;
        net_.collect_fds(fds);
        if (poll(fds.data(), fds.size(), static_cast<int>(kLookMs)) < 0)
            fds.clear();
        net_.take_ready(fds);
        service_net();
    }
}

int LentCall::run(const std::vector<std::string>& argv) {
    if (open_channels(options_, &ch_) != 0)
        return -1;
    pid_ = lend_spawn(argv, options_, ch_.child_ends.front().get(), ch_.child_ends.back().get(),
                      options_.terminal || options_.shell);
    if (pid_ < 0)
        return -1;
    int result = -1;
    for (;;) {
        if (!hung_up_)
            pass_child_output();
        service_net();
        // What the service has just read from the caller goes to the child
        // now, not after the next wait.
        if (!hung_up_)
            pass_caller_input();
        see_caller_hang_up();
        see_stop_request();
        if (child_ended(&result))
            break;
        wait_for_either();
    }
    if (!hung_up_)
        drain_child_output();
    if (options_.last_words) {
        const std::string words = options_.last_words();
        for (size_t i = 0; !hung_up_ && i < words.size(); ++i)
            net_.send(static_cast<uint8_t>(words[i]));
    }
    drain_to_caller();
    return result;
}

int VirtualModem::run_child(const std::vector<std::string>& argv, const pc::ChildOptions& options) {
    release_output();  // what the program sent goes before the child's output
    LentCall call(*this, options);
    return call.run(argv);
}

}  // namespace line
