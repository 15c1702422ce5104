// The machine's command line: which line sits behind each COM port, which
// host directories are mounted as drives, and whether the operator's
// terminal is used.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace platform {

constexpr int kComPorts = 4;
constexpr const char* kDefaultCom1 = "telnet:127.0.0.1:2323";
// A LINE value that leaves the port without a line.
constexpr const char* kNoLine = "none";

struct DriveOption {
    char letter = 'C';
    std::string host_dir;
};

struct MachineOptions {
    std::array<std::string, kComPorts> com{};  // LINE per port; empty: no line
    std::vector<DriveOption> drives;
    std::string ssh_hostkey;  // --ssh-hostkey FILE; empty: the default place
    std::string web_root;     // --web-root DIR; empty: beside the program or its install
    std::string bwrap;        // --bwrap PROGRAM; empty: bwrap from PATH
    bool no_sandbox = false;  // --no-sandbox: callers' programs unconfined (unsafe)
    bool headless = false;
    bool operator_watches = false;  // --operator: pages may be answered without a screen
    bool ssh_fingerprint = false;   // print the SSH host key's fingerprint and end
    bool help = false;
    bool version = false;
};

// Parses argv. 0, or 1 with a one-line message in `error` that names the
// option. Without any --comN, COM1 gets kDefaultCom1. LINE values are
// checked when the line is made (build_machine).
int parse_options(int argc, const char* const* argv, MachineOptions* out, std::string* error);

// The --help text.
const char* options_usage();

}  // namespace platform
