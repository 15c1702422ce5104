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

// Lends `line` to argv; -1 when the line cannot be lent.
int line_run_child(Line* line, const std::vector<std::string>& argv,
                   const ChildOptions& options = {});

// Helpers for the back-ends.
// Starts argv (by spawn_child) with `in_fd` as standard input and `out_fd` as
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
