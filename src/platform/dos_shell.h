// "COMMAND.COM" for the operator: $SHELL, else /bin/sh, on the operator's
// terminal, with the screen's renderer suspended meanwhile and everything
// redrawn afterwards (dos_spawn_shell of dos.h).
#pragma once

// Tests and scripted runs: a command line run by /bin/sh -c instead of the
// interactive shell (nullptr goes back to the shell).
void spawn_set_command(const char* command);
