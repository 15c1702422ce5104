#include "platform/dos/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/process_end.h"
#include "platform/state_reset.h"
#include "platform/terminal/terminal.h"

namespace {

std::string command_override;
bool has_override = false;

constexpr const char* kFallbackShell = "/bin/sh";

// While the child runs, keyboard signals belong to it: the host ignores
// them as system() does, and puts its own handlers back afterwards.
struct IgnoreKeyboardSignals {
    struct sigaction old_int {};
    struct sigaction old_quit {};
    IgnoreKeyboardSignals() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGINT, &ignore, &old_int);
        sigaction(SIGQUIT, &ignore, &old_quit);
    }
    ~IgnoreKeyboardSignals() {
        sigaction(SIGINT, &old_int, nullptr);
        sigaction(SIGQUIT, &old_quit, nullptr);
    }
    IgnoreKeyboardSignals(const IgnoreKeyboardSignals&) = delete;
    IgnoreKeyboardSignals& operator=(const IgnoreKeyboardSignals&) = delete;
};

// Runs the operator's shell and waits for its end: 0, or -1 when it could
// not be started (how the shell ended is the operator's business).
int run_shell(std::vector<std::string> argv) {
    pc::ChildLaunch launch;
    launch.argv = std::move(argv);
    const pc::Launched child = pc::spawn_child(launch);
    if (child.pid < 0)
        return -1;
    pc::stop_aware_wait(child.pid, false);  // a stop request hangs the shell up
    return child.exec_error == 0 ? 0 : -1;  // how the shell ended is the operator's business
}

// In the child after fork(): only async-signal-safe calls. Tells the parent
// through `report` why the program did not start.
[[noreturn]] void start_in_child(const pc::ChildLaunch& launch, char* const argv[], int report) {
    if (launch.new_session) {
        setsid();
        if (launch.controlling)
            ioctl(launch.stdin_fd, TIOCSCTTY, 0);
    }
    // Every descriptor to hand over is first moved above the places it goes
    // to, so no dup2() overwrites one that is still to be placed.
    const size_t extra = launch.extra_fds.size();
    const int above = static_cast<int>(3 + extra);
    const int std_fds[3] = {launch.stdin_fd, launch.stdout_fd, launch.stderr_fd};
    int moved[3] = {-1, -1, -1};
    for (int i = 0; i < 3; ++i) {
        if (std_fds[i] >= 0)
            moved[i] = fcntl(std_fds[i], F_DUPFD_CLOEXEC, above);
    }
    for (size_t i = 0; i < extra; ++i) {
        const int fd = fcntl(launch.extra_fds[i], F_DUPFD_CLOEXEC, above);
        if (fd >= 0)
            dup2(fd, static_cast<int>(3 + i));  // without close-on-exec
    }
    for (int target = 0; target < 3; ++target) {
        if (moved[target] >= 0)
            dup2(moved[target], target);
    }
    // The originals go (those below `above` have just been replaced).
    for (int fd : std_fds) {
        if (fd >= above)
            close(fd);
    }
    for (int fd : launch.extra_fds) {
        if (fd >= above)
            close(fd);
    }
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGCHLD})
        signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (launch.cwd.empty() || chdir(launch.cwd.c_str()) == 0)
        execvp(argv[0], argv);
    const int error = errno;
    ssize_t written = write(report, &error, sizeof error);
    (void)written;
    _exit(127);
}

}  // namespace

template struct ResetFresh<command_override, has_override>;

void spawn_set_command(const char* command) {
    has_override = command != nullptr;
    command_override = command != nullptr ? command : "";
}

int dos_spawn_shell(const char* notice) {
    std::string command = command_override;
    const bool scripted = has_override;
    std::string shell = kFallbackShell;
    if (!scripted) {
        const char* user_shell = std::getenv("SHELL");
        if (user_shell != nullptr && user_shell[0] != '\0')
            shell = user_shell;
    }

    const bool on_terminal = pc::terminal_active();
    pc::terminal_suspend();
    if (notice != nullptr && on_terminal) {
        std::fputs(notice, stdout);
        std::fputs("\n", stdout);
    }
    std::fflush(stdout);
    std::fflush(stderr);

    int result = -1;
    {
        IgnoreKeyboardSignals quiet;
        if (scripted) {
            result = run_shell({kFallbackShell, "-c", command});
        } else {
            result = run_shell({shell});
            if (result != 0 && shell != kFallbackShell)
                result = run_shell({kFallbackShell});
        }
    }
    pc::terminal_resume();
    return result;
}

namespace pc {

Launched spawn_child(const ChildLaunch& launch) {
    Launched out;
    if (launch.argv.empty())
        return out;
    // Everything the child needs is prepared before fork().
    std::vector<char*> argv;
    for (const auto& a : launch.argv)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return out;
    out.pid = fork();
    if (out.pid == 0)
        start_in_child(launch, argv.data(), report[1]);
    close(report[1]);
    if (out.pid > 0) {
        // Nothing comes when the program started: exec closed the pipe.
        int error = 0;
        ssize_t n = 0;
        while ((n = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
        }
        if (n == static_cast<ssize_t>(sizeof error))
            out.exec_error = error;
    }
    close(report[0]);
    return out;
}

}  // namespace pc
