// TCP listening for every network way in, and accepting for those that
// handle their own connections (SSH, the web page).
#pragma once

#include <string>

#include "platform/unique_fd.h"

namespace pc {

// A non-blocking listener on host:port: an IPv4 address, localhost, or an
// IPv6 address (:: listens on both families where the system allows it).
// Names are not looked up. The descriptor, or an invalid one with the
// reason in *error; *bound_port is the port actually bound.
UniqueFd listen_tcp(const std::string& host, int port, int backlog, int* bound_port,
                    std::string* error);

// host:port as a caller writes it: an IPv6 address in brackets.
std::string address_text(const std::string& host, int port);

// The next waiting connection (non-blocking, close-on-exec, with TCP
// keep-alives so that a caller who vanishes is noticed), or an invalid one
// when none is waiting. Looks before accepting, as accept4() on an empty backlog costs a
// socket.
UniqueFd accept_tcp(int listen_fd);

// A caller's connection as every way in keeps it: TCP keep-alives (a caller
// who vanishes is noticed) and no Nagle delay (a protocol block's last bytes,
// or an echoed key, leave at once).
void tune_caller_socket(int fd);

}  // namespace pc
