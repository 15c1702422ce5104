// Lending the line to a child program: while the child runs, its standard
// input and output (and by default its standard error) are the line itself,
// the UART sees nothing, and the modem-control lines keep their state so the
// call stays up. When the child ends the line belongs to the UART again.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/line/line.h"

namespace pc {

struct ChildOptions {
    // Standard error on the line too, as a console redirected to the port
    // would have it; otherwise the child keeps the host's standard error.
    bool stderr_to_line = true;
    // Working directory of the child; empty keeps the host's.
    std::string cwd;
    // Network lines: the child's standard input and controlling terminal are
    // a raw pseudo-terminal, its output a stream socket (see run_child in
    // virtual_modem.cpp). Without it the child gets the stream socket alone.
    // Serial lines always hand over the port itself.
    bool terminal = true;
};

// Back-ends that can lend their line implement this.
class LendableLine {
  public:
    virtual ~LendableLine() = default;
    // Runs argv (argv[0] searched in PATH, no shell involved) on the line and
    // returns when it has ended: its exit status, 128 + the signal that ended
    // it, 127 when it could not be started, -1 when nothing could be spawned.
    virtual int run_child(const std::vector<std::string>& argv, const ChildOptions& options) = 0;
};

// Lends `line` to argv; -1 when the line cannot be lent.
int line_run_child(Line* line, const std::vector<std::string>& argv,
                   const ChildOptions& options = {});

// Helpers for the back-ends.
// Forks and runs argv with `in_fd` as standard input and `out_fd` as
// standard output (and error when asked) in a new session; when
// `controlling` in_fd becomes the session's controlling terminal. Returns
// the pid, or -1.
pid_t lend_spawn(const std::vector<std::string>& argv, const ChildOptions& options, int in_fd,
                 int out_fd, bool controlling);
// The result of run_child for a waitpid() status.
int lend_exit_code(int wait_status);
// Waits for pid to end; the run_child result.
int lend_wait(pid_t pid);

}  // namespace pc
