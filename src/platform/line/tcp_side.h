// Telnet and raw TCP callers (NetSide) as one of the virtual modem's ways in.
#pragma once

#include <string>

#include "platform/line/caller_side.h"
#include "platform/line/listen_socket.h"
#include "platform/line/net_side.h"

namespace pc {

// Carries the CallerSide interface over to one NetSide held by value, so the state of connections
// and calls lives there and this class adds just the listening host, kept for describe().
class TcpSide : public CallerSide {
  public:
    explicit TcpSide(CodecKind kind) : kind_(kind), net_(kind) {}
    int listen_on(const std::string& host, int port, std::string* error) {
        host_ = host;
        return net_.listen_on(host, port, error);
    }

    int bound_port() const override { return net_.bound_port(); }
    std::string describe() const override {
        // The host is the text given to listen_on, but the port is the one bound: asked for port 0
        // and given 40001, this names 40001.
        return std::string(way()) + " " + address_text(host_, net_.bound_port());
    }
    const char* way() const override { return net_.way_name(); }
    bool service(int64_t now_ms) override { return net_.service(now_ms); }
    void collect_fds(std::vector<pollfd>& fds) const override { net_.collect_fds(fds); }
    int64_t next_event_ms() const override { return net_.next_event_ms(); }
    void set_busy(bool busy) override { net_.set_busy(busy); }
    void set_throttle(const LogonThrottle* throttle) override { net_.set_throttle(throttle); }
    // On null the modem records no origin for the call, so its failed logons are neither journaled
    // nor counted.
    const PeerAddress* caller_peer() const override { return net_.caller_peer(); }
    size_t connections() const override { return net_.connections(); }
    bool take_incoming() override { return net_.take_incoming(); }
    bool has_caller() const override { return net_.has_caller(); }
    bool peer_closed() const override { return net_.peer_closed(); }
    bool answer() override { return net_.answer(); }
    void hang_up(int64_t now_ms) override { net_.hang_up(now_ms); }
    void turn_away(const std::string& notice, int64_t now_ms) override {
        net_.turn_away(notice, now_ms);
    }
    bool read(uint8_t* byte) override { return net_.read(byte); }
    // While on line, the modem acts on peer_closed() once this is true, so the caller's last bytes
    // are still read.
    bool inbound_empty() const override { return net_.inbound_empty(); }
    void send(uint8_t byte) override { net_.send(byte); }
    // A lent child's output waits while this exceeds half of NetSide::kOutboundLimit.
    size_t outbound_pending() const override { return net_.outbound_pending(); }

  private:
    CodecKind kind_;
    std::string host_;
    NetSide net_;
};

}  // namespace pc
