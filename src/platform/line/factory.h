// Builds a line back-end from a machine option value:
//   telnet:[ADDR:]PORT[,isdn][,rate=N]   virtual modem, telnet callers
//   tcp:[ADDR:]PORT[,isdn][,rate=N]      virtual modem, raw TCP callers
//   serial:DEVICE[,rtscts]               a real serial port
// ADDR is an IPv4 address or localhost, 127.0.0.1 by default. "isdn" makes the modem answer on DTR
// rising (terminal-adapter style); "rate=N" is the rate its CONNECT reports.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/line/line.h"

namespace pc {

// nullptr with *error saying what is wrong (error may be null).
std::unique_ptr<Line> make_line(const std::string& value, std::string* error);

// The TCP port a telnet: or tcp: line listens on (the one bound for port 0);
// -1 for other lines.
int line_listen_port(const Line* line);

// Where a line's one-time notices go (such as a serial device without
// modem-control lines); standard error until set.
void line_set_notice(Line* line, std::function<void(const std::string&)> notice);

}  // namespace pc
