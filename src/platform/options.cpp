/*
 * Turns the command line into a MachineOptions and holds the help text. parse_options walks the
 * arguments once, left to right, offering each one first to the options that take a value and then
 * to the plain flags. take_value recognizes both spellings of a valued option and moves the index
 * past a separate value, while parse_drive splits the one value that has inner structure. The
 * first bad argument ends the walk with 1 and a message. The COM1 default and the "none" value are
 * settled after the walk, since both depend on all arguments having been seen.
 */
#include "platform/options.h"

#include <cctype>
#include <cstring>

namespace platform {

namespace {

// The value of an option given as "--name VALUE" or "--name=VALUE".
bool take_value(int argc, const char* const* argv, int* i, const std::string& arg,
                const std::string& name, std::string* value) {
    // The '=' must follow the name directly, so "--com12=x" is not taken for "--com1". Everything
    // after that first '=' is the value, which may be empty or itself start with "--"; the index
    // stays, as one argument held both.
    if (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 &&
        arg[name.size()] == '=') {
        *value = arg.substr(name.size() + 1);
        return true;
    }
    if (arg != name)
        return false;
    // At the end, or followed by another option: the value is missing.
    if (*i + 1 >= argc || std::strncmp(argv[*i + 1], "--", 2) == 0) {
        *value = std::string();
        *i = -1;
        // Still a match, with the index at -1 as the mark of a missing value: the caller can then
        // name the option instead of calling it unknown.
        return true;
    }
    *value = argv[++*i];
    return true;
}

// Splits "c=/srv/bbs" into letter 'C' and directory "/srv/bbs". The length test comes first, so
// value[1] exists and "C=" with no directory is refused. Whether the directory exists is not
// checked here, and `out` is untouched on failure.
int parse_drive(const std::string& value, DriveOption* out, std::string* error) {
    if (value.size() < 3 || value[1] != '=' ||
        !std::isalpha(static_cast<unsigned char>(value[0]))) {
        *error = "--drive: expected X=DIR, got '" + value + "'";
        return 1;
    }
    // The cast to unsigned char is needed because toupper is undefined for a negative char, which
    // a non-ASCII byte can be.
    out->letter = static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
    out->host_dir = value.substr(2);
    return 0;
}

// The options that take one path: the option, what its value names, where
// it goes.
struct PathOption {
    const char* name;
    const char* what;
    // A pointer to member, so one loop can fill whichever string the matching row names.
    std::string MachineOptions::*field;
};
constexpr PathOption kPathOptions[] = {
    {"--ssh-hostkey", "FILE", &MachineOptions::ssh_hostkey},
    {"--web-root", "DIR", &MachineOptions::web_root},
    {"--bwrap", "PROGRAM", &MachineOptions::bwrap},
};

}  // namespace

// Resets `out` first, so nothing from an earlier call survives; after a failure it holds what was
// parsed up to the bad argument. `error` is written only on failure.
int parse_options(int argc, const char* const* argv, MachineOptions* out, std::string* error) {
    *out = MachineOptions{};
    // Set by any --comN, even "none": "--com2 none" alone therefore leaves COM1 without a line
    // too.
    bool any_com = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        // A working copy of the index: take_value may advance it or set it to -1, and `i` itself
        // changes only once the value is accepted.
        int at = i;
        bool matched = false;
        for (int port = 0; port < kComPorts && !matched; ++port) {
            std::string name = "--com" + std::to_string(port + 1);
            if (!take_value(argc, argv, &at, arg, name, &value))
                continue;
            matched = true;
            if (at < 0) {
                *error = name + ": missing LINE";
                return 1;
            }
            // An empty string in `com` means no line, so an empty LINE is refused rather than
            // silently switching the port off; "none" is the way to ask for that.
            if (value.empty()) {
                *error = name + ": empty LINE";
                return 1;
            }
            // A repeated --comN replaces the earlier value, whereas each --drive adds an entry.
            out->com[static_cast<size_t>(port)] = value;
            any_com = true;
        }
        if (!matched && take_value(argc, argv, &at, arg, "--drive", &value)) {
            matched = true;
            if (at < 0) {
                *error = "--drive: missing X=DIR";
                return 1;
            }
            DriveOption drive;
            if (parse_drive(value, &drive, error) != 0)
                return 1;
            out->drives.push_back(drive);
        }
        for (const PathOption& o : kPathOptions) {
            // The `matched` test comes first so that an argument already consumed is not parsed
            // again with an advanced index.
            if (matched || !take_value(argc, argv, &at, arg, o.name, &value))
                continue;
            matched = true;
            if (at < 0 || value.empty()) {
                *error = std::string(o.name) + ": missing " + o.what;
                return 1;
            }
            out->*o.field = value;
        }
        if (matched) {
            // `at` is the last argument consumed: with "--com1" at 3 and its value at 4 it is 4,
            // and the loop's increment goes on to 5.
            i = at;
            continue;
        }
        if (arg == "--headless") {
            out->headless = true;
        } else if (arg == "--operator") {
            out->operator_watches = true;
        } else if (arg == "--ssh-fingerprint") {
            out->ssh_fingerprint = true;
        } else if (arg == "--no-sandbox") {
            out->no_sandbox = true;
        } else if (arg == "--help" || arg == "-h") {
            // Does not end the walk, so a bad argument after --help still makes the parse fail.
            out->help = true;
        } else if (arg == "--version") {
            out->version = true;
        } else {
            *error =
                (arg.size() > 1 && arg[0] == '-' ? "unknown option '" : "unexpected argument '") +
                arg + "'";
            return 1;
        }
    }
    if (!any_com)
        out->com[0] = kDefaultCom1;
    // Runs after the default is applied and compares the whole value, so only an exact "none"
    // becomes the empty string.
    for (std::string& line : out->com) {
        if (line == kNoLine)
            line.clear();
    }
    return 0;
}

// A string literal, so the caller must not free it. The defaults it quotes, such as COM1's line,
// are typed out here and must be changed together with their constants.
const char* options_usage() {
    return "usage: korvanel [--com1 LINE] [--com2 LINE] [--com3 LINE] [--com4 LINE]\n"
           "                [--drive X=DIR]... [--ssh-hostkey FILE] [--web-root DIR]\n"
           "                [--headless] [--operator] [--ssh-fingerprint] [--help]\n"
           "                [--version]\n"
           "                [--drive X=DIR]... [--ssh-hostkey FILE] [--bwrap PROGRAM]\n"
           "                [--no-sandbox] [--headless] [--help] [--version]\n"
           "\n"
           "  --comN LINE    what sits behind COMn:\n"
           "                   telnet:[ADDR:]PORT  virtual modem, callers by telnet\n"
           "                   tcp:[ADDR:]PORT     virtual modem, raw TCP\n"
           "                   ssh:[ADDR:]PORT     virtual modem, callers by SSH\n"
           "                   web:[ADDR:]PORT     virtual modem, callers by a web page\n"
           "                                       at http://ADDR:PORT/\n"
           "                   serial:DEVICE[,rtscts]\n"
           "                                       a real serial port and modem\n"
           "                   none                no line\n"
           "                 One modem takes several ways in, comma-separated, e.g.\n"
           "                 telnet:2323,ssh:2222,web:8023: the first caller holds the\n"
           "                 line, later ones hear it is busy. The modem takes ,isdn\n"
           "                 (answer on DTR), ,rate=N (the rate in CONNECT) and\n"
           "                 ,throttle=N/MINUTES (default 3/10; off): N failed logons\n"
           "                 from one address within MINUTES make it hear the busy\n"
           "                 notice for MINUTES. A web: part takes ,host=NAME (a\n"
           "                 further name the page is served as, such as a reverse\n"
           "                 proxy's).\n"
           "                 ADDR defaults to 127.0.0.1.\n"
           "                 Without any --comN, COM1 is telnet:127.0.0.1:2323.\n"
           "  --drive X=DIR  mount host directory DIR as drive X: (repeatable). Without\n"
           "                 any, C: is the directory the host is started in, which\n"
           "                 must lie inside a mounted drive: it is the home directory\n"
           "                 that holds KORVANEL.CFG.\n"
           "  --ssh-hostkey FILE\n"
           "                 the SSH host key (Ed25519, made on the first start, mode\n"
           "                 0600); default $XDG_STATE_HOME/korvanel/ssh_host_ed25519_key\n"
           "                 or ~/.local/state/korvanel/. Never inside a drive.\n"
           "  --web-root DIR the web page's files; default: web/ beside the program\n"
           "                 (a build tree), else share/korvanel/web of its install\n"
           "  --bwrap PROGRAM\n"
           "                 the bubblewrap program that confines callers' programs (the\n"
           "                 remote shell, external protocols) to the drives; default\n"
           "                 bwrap from PATH. Where it cannot, they are not run.\n"
           "  --no-sandbox   UNSAFE: run callers' programs unconfined, with the host's\n"
           "                 own rights and view of the system\n"
           "  --headless     no screen or keyboard; console output goes to stdout\n"
           "  --operator     an operator watches even without the screen: a caller\n"
           "                 may page (headless, paging is off from the start)\n"
           "  --ssh-fingerprint\n"
           "                 print the SSH host key's fingerprint (making the key\n"
           "                 if it is missing) and end\n"
           "  --help         this text\n"
           "  --version      the version\n";
}

}  // namespace platform
