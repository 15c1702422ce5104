// Starting child programs. One launcher starts both the operator's shell
// (dos_shell.h) and the programs a caller's line is lent to (line/lend.h).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace base {

// A child program to start.
struct ChildLaunch {
    std::vector<std::string> argv;  // argv[0] searched in PATH; no shell involved
    // Standard input, output and error of the child; -1 keeps the host's.
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
    // Further descriptors the child gets, as 3, 4, ... in this order.
    std::vector<int> extra_fds;
    // The child leads a session of its own; with `controlling`, its standard
    // input becomes the session's controlling terminal.
    bool new_session = false;
    bool controlling = false;
    std::string cwd;  // empty: the host's working directory
};

struct Launched {
    pid_t pid = -1;      // -1: no child (fork failed, or argv was empty)
    int exec_error = 0;  // the errno of a start that failed in the child; it
                         // has ended with status 127 and still has to be waited for
};

// Starts the child with the signals the host catches or ignores back at
// their defaults and an empty signal mask.
Launched spawn_child(const ChildLaunch& launch);

}  // namespace base
