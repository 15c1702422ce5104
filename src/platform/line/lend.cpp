#include "platform/line/lend.h"

#include <errno.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pc {

int line_run_child(Line* line, const std::vector<std::string>& argv, const ChildOptions& options) {
    auto* lendable = dynamic_cast<LendableLine*>(line);
    if (lendable == nullptr || argv.empty())
        return -1;
    return lendable->run_child(argv, options);
}

pid_t lend_spawn(const std::vector<std::string>& argv, const ChildOptions& options, int in_fd,
                 int out_fd, bool controlling) {
    if (argv.empty())
        return -1;
    // Everything the child needs is prepared before fork().
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();

    pid_t pid = fork();
    if (pid != 0)
        return pid;
    // Child: only async-signal-safe calls from here on.
    setsid();
    if (controlling)
        ioctl(in_fd, TIOCSCTTY, 0);
    dup2(in_fd, STDIN_FILENO);
    dup2(out_fd, STDOUT_FILENO);
    if (options.stderr_to_line)
        dup2(out_fd, STDERR_FILENO);
    if (in_fd > STDERR_FILENO)
        close(in_fd);
    if (out_fd > STDERR_FILENO && out_fd != in_fd)
        close(out_fd);
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGCHLD})
        signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (cwd != nullptr && chdir(cwd) != 0)
        _exit(127);
    execvp(args[0], args.data());
    _exit(127);
}

int lend_exit_code(int wait_status) {
    if (WIFEXITED(wait_status))
        return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status))
        return 128 + WTERMSIG(wait_status);
    return -1;
}

int lend_wait(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return lend_exit_code(status);
}

}  // namespace pc
