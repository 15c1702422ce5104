#include "platform/base/process_end.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <utility>

#include "platform/dos.h"

namespace base {

namespace {

const int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

volatile sig_atomic_t g_signal = 0;  // the first stop signal
volatile sig_atomic_t g_count = 0;   // stop signals so far
volatile sig_atomic_t g_keyboard_lent = 0;
int g_wake[2] = {-1, -1};  // the handler writes a byte to wake the idle wait
bool g_installed = false;
bool g_program_listens = false;
std::function<void()> g_close;  // the machine's, while its watch is there

void on_stop_signal(int sig) {
    if (sig == SIGINT && g_keyboard_lent != 0)
        return;  // Ctrl-C in the child that has the terminal
    if (g_signal == 0)
        g_signal = sig;
    if (g_count < 2)
        g_count = g_count + 1;
    if (g_wake[1] >= 0) {
        const int saved_errno = errno;  // the interrupted code may be reading it
        const char byte = 1;
        ssize_t ignored = ::write(g_wake[1], &byte, 1);
        (void)ignored;
        errno = saved_errno;
    }
}

const char* signal_name(int sig) {
    switch (sig) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "a signal";
    }
}

// Watches for the request on every service() of the machine.
class StopWatch : public base::Device {
  public:
    explicit StopWatch(std::function<void()> close) { g_close = std::move(close); }
    ~StopWatch() override { g_close = nullptr; }
    StopWatch(const StopWatch&) = delete;
    StopWatch& operator=(const StopWatch&) = delete;
    bool service(int64_t now_ms) override {
        if (ready_.ready(POLLIN)) {
            drain();
            ready_.used(POLLIN);
        }
        if (g_signal == 0)
            return false;
        if (seen_ms_ == INT64_MIN)
            seen_ms_ = now_ms;
        if (!g_program_listens || g_count > 1 || now_ms - seen_ms_ >= kStopGraceMs)
            end_process(kExitInterrupted);
        return false;
    }
    void collect_fds(std::vector<pollfd>& fds) override {
        if (g_wake[0] >= 0)
            fds.push_back(pollfd{g_wake[0], POLLIN, 0});
    }
    void take_ready(const std::vector<pollfd>& polled) override { ready_.take(polled, g_wake[0]); }
    int64_t next_event_ms() const override {
        return g_signal != 0 && seen_ms_ != INT64_MIN ? seen_ms_ + kStopGraceMs : INT64_MAX;
    }

  private:
    static void drain() {
        char buf[16];
        while (g_wake[0] >= 0 && ::read(g_wake[0], buf, sizeof buf) > 0) {
        }
    }
    int64_t seen_ms_ = INT64_MIN;
    PollReadiness ready_;  // of the wake-up pipe
};

}  // namespace

void stop_signals_install() {
    if (g_installed)
        return;
    g_installed = true;
    if (pipe2(g_wake, O_NONBLOCK | O_CLOEXEC) != 0)
        g_wake[0] = g_wake[1] = -1;
    struct sigaction sa = {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : kStopSignals)
        sigaction(sig, &sa, nullptr);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

std::unique_ptr<Device> stop_watch_start(std::function<void()> close) {
    stop_signals_install();
    auto watch = std::make_unique<StopWatch>(std::move(close));
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kStopSignals)
        sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    return watch;
}

int stop_signal() {
    return g_signal;
}

void stop_keyboard_lent(bool lent) {
    g_keyboard_lent = lent ? 1 : 0;
}

int stop_aware_wait(pid_t pid, bool group) {
    // A descriptor for the child lets one poll() wait for its end and for the
    // wake-up byte of a stop signal together.
    int child_fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    constexpr int kRecheckMs = 500;
    constexpr int kHangUpTries = static_cast<int>(kStopGraceMs / kRecheckMs);
    int hang_ups = 0;
    for (;;) {
        int status = 0;
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid || (w < 0 && errno != EINTR)) {
            if (child_fd >= 0)
                close(child_fd);
            return w == pid ? status : -1;
        }
        if (g_signal != 0) {
            // Said again while it lasts (the child may not have set up its
            // group or its signals yet); one that ignores it is killed once
            // the grace time is over.
            int sig = hang_ups < kHangUpTries ? SIGHUP : SIGKILL;
            if (!group || kill(-pid, sig) != 0)
                kill(pid, sig);
            ++hang_ups;
        }
        pollfd fds[2] = {{child_fd, POLLIN, 0}, {g_signal != 0 ? -1 : g_wake[0], POLLIN, 0}};
        poll(fds, 2, child_fd >= 0 && g_signal == 0 ? -1 : kRecheckMs);
    }
}

int finish_process(int status) {
    if (g_close)
        g_close();
    std::fflush(stdout);
    if (g_signal != 0) {
        std::fprintf(stderr, "korvanel: ended by %s\n", signal_name(g_signal));
        status = kExitInterrupted;
    }
    std::fflush(stderr);
    return status;
}

void end_process(int status) {
    _exit(finish_process(status));
}

}  // namespace base

void dos_break_watch(int on) {
    base::g_program_listens = on != 0;
}

int dos_break_requested() {
    return base::g_signal;
}
