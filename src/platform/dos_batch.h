// Running batch files: a .BAT file runs as a POSIX shell script
// (/bin/sh FILE ARGS...) with its arguments as an argument vector, never
// through a shell command line, in the DOS current directory, on the
// caller's line lent to it for the run, in the sandbox of callers' programs
// (platform/dos/sandbox.h).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/dos.h"

// Tests: replaces the running of the child. The runner gets the argument
// vector (/bin/sh, the script's host path, the arguments), the working
// directory and the kBatch* flags; its result is the child's.
using BatchRunner =
    std::function<int(const std::vector<std::string>& argv, const std::string& cwd, int flags)>;
void batch_set_runner(BatchRunner runner);  // an empty runner goes back to the line
