// One way for callers to reach the virtual modem (a TCP listener for telnet
// or raw bytes, SSH, a web page's WebSocket). A side holds at most one caller
// at a time; the modem above it sees no difference between them.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/line/listen_socket.h"

namespace line {

class LogonThrottle;

class CallerSide {
  public:
    virtual ~CallerSide() = default;

    // The listening port (the one bound when 0 was asked for), or -1.
    virtual int bound_port() const = 0;
    // What and where it listens, for the start-up notice.
    virtual std::string describe() const = 0;
    // Accepts, reads, writes without blocking; true when anything moved.
    virtual bool service(int64_t now_ms) = 0;
    virtual void collect_fds(std::vector<pollfd>& fds) const = 0;
    // What the machine's last poll found (see PollReadiness in base/device.h).
    virtual void take_ready(const std::vector<pollfd>& polled) { (void)polled; }
    virtual int64_t next_event_ms() const = 0;

    // "telnet", "tcp", "ssh" or "web", for the journal.
    virtual const char* way() const = 0;

    // While set, every new caller hears the busy notice and is let go (the
    // line is held through another side).
    virtual void set_busy(bool busy) = 0;
    // Addresses the throttle holds hear the busy notice too (may be null).
    virtual void set_throttle(const line::LogonThrottle* throttle) = 0;
    // A caller arrived since the last call (reported once).
    virtual bool take_incoming() = 0;
    virtual bool has_caller() const = 0;
    // Where the caller's connection comes from; nullptr without a caller.
    virtual const PeerAddress* caller_peer() const = 0;
    // Connections held, the caller's included.
    virtual size_t connections() const = 0;
    // The caller closed (or the connection failed).
    virtual bool peer_closed() const = 0;
    // Starts the data flow with the waiting caller; false when there is none.
    virtual bool answer() = 0;
    // Lets the caller go; what is queued for it is still delivered.
    virtual void hang_up(int64_t now_ms) = 0;
    // Lets a caller who was never answered go, with `notice` where the way in
    // can carry text before the answer.
    virtual void turn_away(const std::string& notice, int64_t now_ms) {
        (void)notice;
        hang_up(now_ms);
    }

    virtual bool read(uint8_t* byte) = 0;
    virtual bool inbound_empty() const = 0;
    virtual void send(uint8_t byte) = 0;
    virtual size_t outbound_pending() const = 0;
};

}  // namespace line
