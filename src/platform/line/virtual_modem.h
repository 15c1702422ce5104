// The built-in virtual modem as a line back-end: the Hayes state machine on
// the DTE side, a TCP listener (telnet or raw) on the network side.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/line/codec.h"
#include "platform/line/hayes.h"
#include "platform/line/lend.h"
#include "platform/line/line.h"
#include "platform/line/net_side.h"

namespace pc {

class VirtualModem : public Line, public LendableLine, private ModemNetwork {
  public:
    VirtualModem(CodecKind kind, HayesOptions options);

    // Starts listening; 0 ok, 1 failed with the reason in *error.
    int listen_on(const std::string& host, int port, std::string* error);
    // The TCP port actually bound (useful after asking for port 0), or -1.
    int bound_port() const { return net_.bound_port(); }

    void set_rate(int32_t bps) override { hayes_.set_rate(bps); }
    void set_control(bool dtr, bool rts) override;
    uint8_t status() const override { return hayes_.status(); }
    void write(uint8_t byte) override { hayes_.dte_byte(byte, now_ms_); }
    bool read(uint8_t* byte) override;
    bool service(int64_t now_ms) override;
    void collect_fds(std::vector<pollfd>& fds) override { net_.collect_fds(fds); }
    int64_t next_event_ms() const override;

    int run_child(const std::vector<std::string>& argv, const ChildOptions& options) override;

    const HayesModem& hayes() const { return hayes_; }

  private:
    bool net_answer() override { return net_.answer(); }
    void net_hang_up() override { net_.hang_up(now_ms_); }
    void net_send(uint8_t byte) override { net_.send(byte); }
    bool check_caller_gone();

    NetSide net_;
    HayesModem hayes_;
    int64_t now_ms_ = 0;
};

}  // namespace pc
