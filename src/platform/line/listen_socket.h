// TCP listening for every network way in, and accepting for those that
// handle their own connections (SSH, the web page).
#pragma once

#include <string>

#include "platform/unique_fd.h"

namespace pc {

// Where a connection comes from: the numeric address and the port.
struct PeerAddress {
    std::string address;
    int port = 0;
};

// A non-blocking listener on host:port (an IPv4 address or localhost).
// The descriptor, or an invalid one with the reason in *error; *bound_port
// is the port actually bound.
UniqueFd listen_tcp(const std::string& host, int port, int backlog, int* bound_port,
                    std::string* error);

// The next waiting connection (non-blocking, close-on-exec) and where it
// comes from, or an invalid one when none is waiting. Does not look first.
UniqueFd accept_peer(int listen_fd, PeerAddress* peer);

// The next waiting connection as accept_peer() gives it, tuned as a caller's
// (tune_caller_socket), or an invalid one when none is waiting. Looks before
// accepting, as accept4() on an empty backlog costs a socket.
UniqueFd accept_tcp(int listen_fd, PeerAddress* peer);

// A caller's connection as every way in keeps it: TCP keep-alives (a caller
// who vanishes is noticed) and no Nagle delay (a protocol block's last bytes,
// or an echoed key, leave at once).
void tune_caller_socket(int fd);

}  // namespace pc
