// Lending the line to a child program: while the child runs, its standard
// input and output (and by default its standard error) are the line itself,
// the UART sees nothing, and the modem-control lines keep their state so the
// call stays up. When the child ends the line belongs to the UART again.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <string>
#include <vector>

#include "platform/pc/line.h"

namespace line {

// Lends `line` to argv; -1 when the line cannot be lent.
int line_run_child(pc::Line* line, const std::vector<std::string>& argv,
                   const pc::ChildOptions& options = {});

// Helpers for the back-ends.
// Sets `t` as a serial terminal is for a caller's shell (see
// ChildOptions::shell); the line's speed and character size stay.
void lend_shell_termios(termios* t);
// What a caller types for the shell's terminal: Backspace (BS) becomes DEL,
// the terminal's erase character, and the LF of a CR LF goes (a terminal
// sends CR for Enter; ICRNL makes it the line end). `after_cr` carries the
// last byte's state from one call to the next.
void lend_shell_input(std::string* bytes, bool* after_cr);
// Starts argv (by spawn_child) with `in_fd` as standard input and `out_fd` as
// standard output (and error when asked) in a new session; when
// `controlling` in_fd becomes the session's controlling terminal. Returns
// the pid, or -1.
pid_t lend_spawn(const std::vector<std::string>& argv, const pc::ChildOptions& options, int in_fd,
                 int out_fd, bool controlling);
// The result of run_child for a waitpid() status.
int lend_exit_code(int wait_status);
// Waits for pid to end; the run_child result.
int lend_wait(pid_t pid);

}  // namespace line
