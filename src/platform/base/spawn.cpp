#include "platform/base/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

// In the child after fork(): only async-signal-safe calls. Tells the parent
// through `report` why the program did not start.
[[noreturn]] void start_in_child(const base::ChildLaunch& launch, char* const argv[], int report) {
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

namespace base {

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

}  // namespace base
