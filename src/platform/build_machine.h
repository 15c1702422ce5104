// Puts the PC together from the machine options.
#pragma once

#include <memory>
#include <string>

#include "platform/options.h"
#include "platform/pc/machine.h"

namespace platform {

// A Machine on the real clock with the DOS drives mounted and the start
// directory `host_cwd` made current, the lines the options name in its COM
// slots, and the terminal unless headless.
// nullptr with a one-line message in `error` that names the option at fault;
// *not_started then says that a line could not start (a port that cannot be
// bound, a device that cannot be opened) rather than an option being wrong.
std::unique_ptr<pc::Machine> build_machine(const MachineOptions& options,
                                           const std::string& host_cwd, std::string* error,
                                           bool* not_started = nullptr);

// Adds to `m` the watch for the stop signals (base/process_end.h) and makes
// the end of the process close `m`: every line closed with DTR dropped (then
// its end gives the port back), what the journal still holds written, the
// terminal restored.
void stop_watch_attach(pc::Machine& m);

// "ED25519 SHA256:... FILE" for the SSH host key the options name (made
// when it is missing), as a sysop compares it with what callers see. 0, or
// 1 with the reason in *error.
int ssh_fingerprint(const MachineOptions& options, const std::string& host_cwd, std::string* text,
                    std::string* error);

// The directory the process was started in (".", when it cannot be told).
std::string host_working_directory();

// "COMn listens on ADDR:PORT" lines for the listening lines of `m`, one per
// port, so a caller (or a test that asked for port 0) knows where to connect.
std::string describe_listeners(const pc::Machine& m);

}  // namespace platform
