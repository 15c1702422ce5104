// Running "COMMAND.COM" as a child: the operator's interactive shell
// ($SHELL, else /bin/sh) on the operator's terminal, with the screen's
// renderer suspended meanwhile and everything redrawn afterwards.
#pragma once

#include "platform/dos.h"

// Tests and scripted runs: a command line run by /bin/sh -c instead of the
// interactive shell (nullptr goes back to the shell).
void spawn_set_command(const char* command);
