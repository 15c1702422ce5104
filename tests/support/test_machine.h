// A fresh emulated PC for a test: virtual clock, 8259, four COM slots, and a
// scripted peer behind any of them. Installed for the lifetime of the object.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pc/clock.h"
#include "platform/pc/line.h"
#include "platform/pc/machine.h"

namespace kvtest {

// The modem side of a COM port, driven by a script that runs as the machine
// is serviced: expect text from the UART, send bytes, wait virtual time,
// change DCD or RI. Every byte both ways is recorded.
class ScriptedLine : public pc::Line {
  public:
    // Script steps, run in order.
    ScriptedLine& expect(std::string text);  // the UART has sent `text`
    ScriptedLine& send(std::string bytes);   // queued for the UART
    ScriptedLine& wait(int64_t ms);
    ScriptedLine& carrier(bool on);
    ScriptedLine& ring(bool on);
    ScriptedLine& drop_carrier() { return carrier(false); }
    ScriptedLine& then(std::function<void(ScriptedLine&)> action);
    bool script_done() const { return steps_.empty(); }
    // The clock that stamps the transcript (set by TestMachine::attach_line).
    void use_clock(const pc::Clock* clock) { clock_ = clock; }

    // Immediate controls.
    void push(std::string_view bytes);  // queued for the UART now
    void set_lines(uint8_t mask, bool on);
    size_t pending() const { return to_send_.size(); }
    // Called with every byte the UART sends (a peer's reaction).
    std::function<void(ScriptedLine&, uint8_t)> on_byte;
    // Called when the UART changes DTR or RTS.
    std::function<void(ScriptedLine&, bool dtr, bool rts)> on_control;

    struct Byte {
        bool to_uart = false;
        uint8_t value = 0;
        int64_t at_ms = 0;
    };
    const std::vector<Byte>& transcript() const { return transcript_; }
    const std::string& from_uart() const { return from_uart_; }
    const std::string& to_uart() const { return to_uart_; }
    bool dtr() const { return dtr_; }
    bool rts() const { return rts_; }
    int32_t rate() const { return rate_; }
    // Virtual time of each DTR change, with the new state.
    const std::vector<std::pair<int64_t, bool>>& dtr_changes() const { return dtr_changes_; }
    // The names of every logon the program said it refused on this line.
    const std::vector<std::string>& failed_logons() const { return failed_logons_; }

    // pc::Line
    void set_rate(int32_t bps) override { rate_ = bps; }
    void set_control(bool dtr, bool rts) override;
    uint8_t status() const override { return status_; }
    void write(uint8_t byte) override;
    bool read(uint8_t* byte) override;
    bool service(int64_t now_ms) override;
    int64_t next_event_ms() const override;
    bool logon_failed(const std::string& names) override {
        failed_logons_.push_back(names);
        return true;
    }

  private:
    struct Step {
        enum Kind { kExpect, kSend, kWait, kLines, kAction } kind = kSend;
        std::string text;
        int64_t ms = 0;
        uint8_t mask = 0;
        bool on = false;
        std::function<void(ScriptedLine&)> action;
    };
    bool run_step(Step& step);
    int64_t stamp() const { return clock_ != nullptr ? clock_->peek_ms() : now_ms_; }

    const pc::Clock* clock_ = nullptr;
    std::deque<Step> steps_;
    int64_t wait_until_ms_ = -1;
    int64_t now_ms_ = 0;
    size_t expect_from_ = 0;
    std::deque<uint8_t> to_send_;
    std::vector<Byte> transcript_;
    std::string from_uart_;
    std::string to_uart_;
    uint8_t status_ = pc::kLineCTS | pc::kLineDSR;
    bool dtr_ = false;
    bool rts_ = false;
    int32_t rate_ = 0;
    std::vector<std::pair<int64_t, bool>> dtr_changes_;
    std::vector<std::string> failed_logons_;
};

// Thrown by the watchdog out of host code that waits too long.
struct BudgetExceeded {};

class TestMachine {
  public:
    explicit TestMachine(int64_t start_ms = pc::VirtualClock::kDefaultStartMs,
                         int64_t step_us = pc::VirtualClock::kDefaultStepUs);
    ~TestMachine();
    TestMachine(const TestMachine&) = delete;
    TestMachine& operator=(const TestMachine&) = delete;

    pc::Machine& machine() { return machine_; }
    pc::VirtualClock& clock() { return *clock_; }
    pc::Pic8259& pic() { return machine_.pic(); }
    pc::Uart8250& uart(int com) { return machine_.com(com); }
    int64_t now_ms() const { return clock_->peek_ms(); }

    // Puts a scripted peer behind COMn (1..4).
    ScriptedLine& attach_line(int com);

    // Services the machine until pred() holds; false when `budget_ms` of
    // virtual time passed first.
    bool run_until(const std::function<bool()>& pred, int64_t budget_ms);
    // Runs host code that waits; false when it was still running after
    // `budget_ms` of virtual time (it is abandoned by BudgetExceeded).
    bool run_within(int64_t budget_ms, const std::function<void()>& body);
    // The watchdog that stops any endless wait of a test; armed at a
    // virtual day from the start.
    void set_watchdog(int64_t at_ms);

  private:
    pc::VirtualClock* clock_ = nullptr;
    pc::Machine machine_;
    class Watchdog;
    Watchdog* watchdog_ = nullptr;
};

}  // namespace kvtest
