// TCP listening and accepting for every network way in.
#pragma once

#include <sys/socket.h>

#include <string>

#include "platform/base/unique_fd.h"

namespace line {

// Where a connection comes from: the numeric address and the port, and the
// source its limits count it under (admission.h, logon_throttle.h): the
// IPv4 address itself, or an IPv6 address's /64 network, which one site
// holds as a whole.
struct PeerAddress {
    std::string address;
    int port = 0;
    std::string source;
};

// A non-blocking listener on host:port: an IPv4 address, localhost, or an
// IPv6 address (:: listens on both families where the system allows it).
// Names are not looked up. The descriptor, or an invalid one with the
// reason in *error; *bound_port is the port actually bound.
base::UniqueFd listen_tcp(const std::string& host, int port, int backlog, int* bound_port,
                          std::string* error);

// An address as a caller writes it beside a port: an IPv6 address in
// brackets, others as they are.
std::string bracketed(const std::string& host);
// host:port as a caller writes it: an IPv6 address in brackets.
std::string address_text(const std::string& host, int port);

// Where a connection from `from` (an accepted peer's address) comes from.
PeerAddress peer_address(const sockaddr_storage& from);

// The next waiting connection (non-blocking, close-on-exec) and where it
// comes from (an IPv4 caller on a dual-stack listener by its IPv4 address),
// or an invalid one when none is waiting. Looks before accepting, as
// accept4() on an empty backlog costs a socket. The connection is tuned as
// a caller's: TCP keep-alives (a caller who vanishes is noticed) and no
// Nagle delay (a protocol block's last bytes, or an echoed key, leave at
// once).
base::UniqueFd accept_tcp(int listen_fd, PeerAddress* peer);

// Whether a caller not yet answered has hung up, without reading what it
// sent: from what the last poll found on `fd` (`found`), or by a look of
// its own when the machine has not `told` it.
bool caller_hung_up(int fd, short found, bool told);

// Reads and discards what the peer of a connection on its way out sends, so
// that unread input does not turn our close into a reset that loses the last
// bytes; true once the peer has closed too (or the connection failed).
bool discard_until_closed(int fd);

}  // namespace line
