// The built-in virtual modem as a line back-end: the Hayes state machine on
// the DTE side, one or more ways in (telnet, raw TCP, SSH, the web page) on
// the network side.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/line/codec.h"
#include "platform/line/hayes.h"
#include "platform/line/lend.h"
#include "platform/line/listen_socket.h"
#include "platform/line/logon_throttle.h"
#include "platform/line/multi_side.h"
#include "platform/line/net_side.h"
#include "platform/line/output_burst.h"
#include "platform/pc/line.h"

namespace line {

class VirtualModem : public pc::Line, private ModemNetwork {
  public:
    VirtualModem(CodecKind kind, HayesOptions options);

    // Starts listening (a side of the modem's kind); 0 ok, 1 failed with
    // the reason in *error.
    int listen_on(const std::string& host, int port, std::string* error);
    // Another way in (SSH, the web page, another TCP port).
    void add_side(std::unique_ptr<CallerSide> side);
    // How failed logons hold a source address back (every way in at once).
    void set_throttle(const ThrottleSettings& settings) { throttle_.configure(settings); }
    const MultiSide& sides() const { return net_; }
    // The first side's port actually bound (useful after asking for port 0), or -1.
    int bound_port() const { return net_.bound_port(); }

    void set_rate(int32_t bps) override { hayes_.set_rate(bps); }
    void set_control(bool dtr, bool rts) override;
    uint8_t status() const override { return hayes_.status(); }
    void write(uint8_t byte) override { hayes_.dte_byte(byte, now_ms_); }
    bool read(uint8_t* byte) override;
    bool service(int64_t now_ms) override;
    void collect_fds(std::vector<pollfd>& fds) override;
    void take_ready(const std::vector<pollfd>& polled) override;
    int64_t next_event_ms() const override;
    void set_transmit_ahead(pc::TransmitAhead ahead) override { burst_.set_ahead(ahead); }
    // The TCP port actually bound (useful after asking for port 0), or -1.
    int listen_port() const override { return net_.bound_port(); }
    int run_child(const std::vector<std::string>& argv, const pc::ChildOptions& options) override;
    // Journals the failure with the call's way in and address, and counts it
    // against that address.
    std::string call_origin() const override;
    bool logon_failed(const std::string& names) override;

    const HayesModem& hayes() const { return hayes_; }

  private:
    friend class LentCall;  // run_child's pump (virtual_modem_lend.cpp)

    bool net_answer() override;
    void net_hang_up() override;
    void net_send(uint8_t byte) override;
    void net_turn_away(const std::string& notice) override;
    bool check_caller_gone();
    // What the program sent goes on to the way in (which writes it at its
    // next service).
    void release_output();
    // One pass over the ways in: their service, a new caller, the caller's
    // hang-up.
    bool serve_sides(int64_t now_ms);

    CodecKind kind_;
    MultiSide net_;
    HayesModem hayes_;
    LogonThrottle throttle_;
    OutputBurst burst_;  // the program's bytes on their way to the caller
    // Where the answered call comes from, kept until the host hangs up
    // (also when the caller has gone first); empty way: no call.
    std::string call_way_;
    PeerAddress call_peer_;
    int64_t now_ms_ = 0;
    // The machine serves the line many times a millisecond while the program
    // talks to the UART. The ways in are passed over only when that pass may
    // find something: in a new millisecond, after the machine's poll found
    // one of their descriptors ready, after anything reached them (bytes
    // sent or taken, an answer, a hang-up, a new state of the modem), or
    // after a pass that moved something. Until the machine first tells the line
    // what its poll found, every service passes over them.
    bool sides_due_ = true;
    bool told_ = false;
    int64_t sides_ms_ = INT64_MIN;
    HayesModem::State sides_state_ = HayesModem::State::kIdle;  // at the last pass
    // The ways in had no byte for the UART, and none has passed over them
    // since.
    bool inbound_dry_ = false;
    // Where this line's descriptors are in the machine's poll set.
    size_t fds_begin_ = 0;
    size_t fds_end_ = 0;
};

}  // namespace line
