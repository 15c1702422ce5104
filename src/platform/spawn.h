// Running "COMMAND.COM" as a child: the operator's interactive shell
// ($SHELL, else /bin/sh) on the operator's terminal, with the screen's
// renderer suspended meanwhile and everything redrawn afterwards.
#pragma once

// Runs the shell and waits for its end. `notice` (may be nullptr) is written
// on the operator's terminal once it has been handed over, above the shell's
// first prompt. 0 when the shell ran, -1 when it could not be started.
int spawn_command_interpreter(const char* notice);

// Tests and scripted runs: a command line run by /bin/sh -c instead of the
// interactive shell (nullptr goes back to the shell).
void spawn_set_command(const char* command);
