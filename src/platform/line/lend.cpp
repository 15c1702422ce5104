#include "platform/line/lend.h"

#include <errno.h>
#include <sys/wait.h>

#include "platform/dos/spawn.h"
#include "platform/process_end.h"

namespace pc {

int line_run_child(Line* line, const std::vector<std::string>& argv, const ChildOptions& options) {
    if (line == nullptr || argv.empty())
        return -1;
    return line->run_child(argv, options);
}

pid_t lend_spawn(const std::vector<std::string>& argv, const ChildOptions& options, int in_fd,
                 int out_fd, bool controlling) {
    ChildLaunch launch;
    launch.argv = argv;
    launch.stdin_fd = in_fd;
    launch.stdout_fd = out_fd;
    launch.stderr_fd = options.stderr_to_line ? out_fd : -1;
    launch.new_session = true;
    launch.controlling = controlling;
    launch.cwd = options.cwd;
    // A program that does not start has ended with 127, the result then.
    return spawn_child(launch).pid;
}

int lend_exit_code(int wait_status) {
    if (WIFEXITED(wait_status))
        return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status))
        return 128 + WTERMSIG(wait_status);
    return -1;
}

int lend_wait(pid_t pid) {
    // A stop request hangs the child up: the host is about to close the line.
    int status = stop_aware_wait(pid, true);
    return status < 0 ? -1 : lend_exit_code(status);
}

}  // namespace pc
