// Builds a line back-end from a machine option value:
//   telnet:[ADDR:]PORT[,isdn][,rate=N]   virtual modem, telnet callers
//   tcp:[ADDR:]PORT[,isdn][,rate=N]      virtual modem, raw TCP callers
//   ssh:[ADDR:]PORT                      virtual modem, SSH callers
//   web:[ADDR:]PORT[,host=NAME]...       virtual modem, callers by a web page
//   serial:DEVICE[,rtscts]               a real serial port
// The virtual modem takes several ways in at once, separated by commas
// (telnet:2323,ssh:2222,web:8023); the first caller on any of them holds the
// line. ADDR is an IPv4 address, localhost or an IPv6 address in brackets
// ([::1], [::] for both families), 127.0.0.1 by default. "isdn"
// makes the modem answer on DTR rising (terminal-adapter style); "rate=N" is
// the rate its CONNECT reports. "host=NAME" after a web: part is a further
// name that page answers to (a reverse proxy's), at any port.
// "throttle=N/MINUTES" (default 3/10, or "throttle=off"): after N failed
// logons from one address within MINUTES, that address hears the busy
// notice on every way in for MINUTES.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/pc/line.h"

namespace line {

// Where the ways in keep what they need; empty: the defaults.
struct LineSettings {
    std::string ssh_host_key;  // default ssh_default_host_key_path()
    std::string web_root;      // the page's files; default web_default_root()
    // The host directories mounted as drives: the host key must lie outside.
    std::vector<std::string> drive_dirs;
};

// nullptr with *error saying what is wrong (error may be null); then
// *not_started (if given) tells a line that could not start (a port that
// cannot be bound, a device that cannot be opened) from a bad value.
std::unique_ptr<pc::Line> make_line(const std::string& value, std::string* error,
                                    const LineSettings& settings = {}, bool* not_started = nullptr);

// The SSH host key of `settings` (made when missing) as "ED25519 SHA256:...
// FILE"; 0, or 1 with the reason in *error.
int line_ssh_fingerprint(const LineSettings& settings, std::string* text, std::string* error);

// One line per way into a virtual modem ("ssh 127.0.0.1:2222, host key
// ED25519 SHA256:..."), each starting with `prefix`; empty for other lines.
std::string line_describe(const pc::Line* line, const std::string& prefix);

// The TCP port a telnet: or tcp: line listens on (the one bound for port 0);
// -1 for other lines.
int line_listen_port(const pc::Line* line);

// Where a line's one-time notices go (such as a serial device without
// modem-control lines); standard error until set.
void line_set_notice(pc::Line* line, std::function<void(const std::string&)> notice);

}  // namespace line
