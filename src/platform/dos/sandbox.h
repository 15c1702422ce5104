// The sandbox of the programs a caller's batch files start: bubblewrap
// (bwrap) gives them the mounted drives at their places (the DOS machine's
// whole world), the system's /usr and what running a shell needs read-only,
// a few files of /etc (none with accounts), a private /tmp and HOME, no
// network, their own PID namespace, and an end together with the host's.
// When the host runs as root they run as an unprivileged user.
#pragma once

#include <string>
#include <vector>

#include "platform/base/unique_fd.h"

namespace dos {

struct SandboxSettings {
    // false: the operator's explicit, unsafe choice to run callers'
    // programs unconfined.
    bool enabled = true;
    std::string program = "bwrap";  // searched in PATH
};
void sandbox_configure(const SandboxSettings& settings);
const SandboxSettings& sandbox_settings();

// What one run may see.
struct SandboxView {
    std::vector<std::string> drives;     // host roots, read-write at their places
    std::vector<std::string> hidden;     // host paths of files it may not read
    std::vector<std::string> read_only;  // host paths it may read but not change
    // A directory whose own entries it may not add, remove or change (the
    // home directory, below the operator's level); its subdirectories stay
    // as their drive is.
    std::string frozen_dir;
    std::string cwd;                // host path inside a drive
    bool errors_to_output = false;  // standard error joins standard output
};

// One run in the sandbox: the command line, the descriptors the child gets
// as 3, 4, ... (ChildLaunch::extra_fds) and the end of a pipe on which one
// byte comes once the program has started inside the sandbox.
struct SandboxLaunch {
    std::vector<std::string> argv;
    std::vector<base::UniqueFd> fds;
    base::UniqueFd started;
};

// Prepares `command` (argv[0] a path inside the sandbox) to run in `view`.
// 0, or 1 when the run cannot be prepared.
int sandbox_prepare(const SandboxView& view, const std::vector<std::string>& command,
                    SandboxLaunch* out);
// After the child has ended: true when the program ran inside the sandbox
// (else bwrap was missing or could not set the sandbox up, and nothing ran).
bool sandbox_started(const SandboxLaunch& launch);

// The private home directory the programs get (never inside a drive), or
// "" when every place for it lies inside one.
std::string sandbox_home(const std::vector<std::string>& drives);

}  // namespace dos
