// A real serial port behind the UART: termios raw 8N1 at the UART's rate,
// DTR/RTS driven by TIOCMSET, DCD/RI/CTS/DSR read by TIOCMGET.
#pragma once

#include <termios.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/unique_fd.h"
#include "platform/line/byte_queue.h"
#include "platform/line/lend.h"
#include "platform/line/outbound_queue.h"
#include "platform/pc/line.h"

namespace line {

struct SerialOptions {
    bool rtscts = false;  // hardware flow control by the tty driver
};

class SerialTty : public pc::Line {
  public:
    static constexpr size_t kInboundCapacity = 4096;
    static constexpr size_t kOutboundLimit = OutboundQueue::kLimit;
    // How often the modem-status lines are read (machine time).
    static constexpr int64_t kStatusPollMs = 10;

    SerialTty() = default;
    ~SerialTty() override;
    SerialTty(const SerialTty&) = delete;
    SerialTty& operator=(const SerialTty&) = delete;

    // Opens the device; 0 ok, 1 failed with the reason in *error.
    int open_device(const std::string& device, const SerialOptions& options, std::string* error);
    // The termios speed for a rate in bit/s, or 0 when there is none.
    static speed_t speed_for(int32_t bps);

    void set_rate(int32_t bps) override;
    void set_control(bool dtr, bool rts) override;
    uint8_t status() const override { return status_; }
    void write(uint8_t byte) override;
    bool read(uint8_t* byte) override;
    bool service(int64_t now_ms) override;
    void collect_fds(std::vector<pollfd>& fds) override;
    void take_ready(const std::vector<pollfd>& polled) override {
        if (fd_.valid())
            ready_.take(polled, fd_.get());
    }
    void set_notice(std::function<void(const std::string&)> notice) override {
        notice_ = std::move(notice);
    }
    int run_child(const std::vector<std::string>& argv, const pc::ChildOptions& options) override;
    // Journals the failure as "serial DEVICE" while the carrier is up.
    std::string call_origin() const override;
    bool logon_failed(const std::string& names) override;

    int32_t rate() const { return rate_; }

  private:
    void say(const std::string& text);
    void device_gone();
    void apply_termios();
    void apply_control();
    void poll_status();
    bool fill();
    bool flush();

    base::UniqueFd fd_;
    std::string device_;
    SerialOptions options_;
    termios saved_{};
    bool have_saved_ = false;
    int32_t rate_ = 2400;
    bool dtr_ = false;
    bool rts_ = false;
    bool no_modem_lines_ = false;
    bool failed_ = false;  // the device has gone
    uint8_t status_ = 0;
    int64_t status_polled_ms_ = INT64_MIN / 2;
    base::PollReadiness ready_;
    ByteQueue inbound_{kInboundCapacity};
    OutboundQueue outbound_;
    std::function<void(const std::string&)> notice_;
};

}  // namespace line
