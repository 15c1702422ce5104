// The host's journal of events: one line per event on standard error (a
// service's journal keeps it; what the screen shows goes to standard output,
// see platform/terminal/journal.h), in one form:
//   korvanel: EVENT: WAY from ADDRESS port PORT[ DETAIL]
// where WAY is telnet, tcp, ssh or web; a call without an address stands
// as "serial DEVICE" or "local" (the operator's own) instead of the way and
// address. A name the host gives is written in double quotes, with anything
// but printable ASCII and the quote itself as '?'.
#pragma once

#include <string>

#include "platform/line/listen_socket.h"

namespace line {

// Writes "korvanel: " + `text` as one line and flushes it.
void event_line(const std::string& text);

// `text` as the event journal quotes it.
std::string event_quote(const std::string& text);

// The line of a failed logon: "logon failed: ORIGIN as "NAMES"".
void event_logon_failed(const std::string& origin, const std::string& names);

// "WAY from ADDRESS port PORT".
std::string event_origin(const std::string& way, const std::string& address, int port);

// "EVENT: WAY from ADDRESS port PORT" for a connection of a way in.
void event_connection(const char* event, const std::string& way, const PeerAddress& peer);

}  // namespace line
