// An 8250/16450 UART (no FIFO), register-exact, with a line back-end behind
// it. Characters leave and arrive at the programmed rate; a received byte is
// taken from the line only when the receive buffer is free, so nothing is
// ever lost inside the emulation. A slot with no line attached reads 0xFF
// everywhere, like a missing card.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/base/device.h"
#include "platform/pc/line.h"

namespace pc {

class Pic8259;

// Register offsets from the base address.
enum UartRegister : uint16_t {
    kRegData = 0,  // RBR (read) / THR (write); DLL with DLAB
    kRegIer = 1,   // DLM with DLAB
    kRegIir = 2,   // read; FCR on a 16550 (ignored here)
    kRegLcr = 3,
    kRegMcr = 4,
    kRegLsr = 5,
    kRegMsr = 6,
    kRegScratch = 7,
};

// Interrupt enable register.
constexpr uint8_t IER_RDA = 0x01;   // received data available
constexpr uint8_t IER_THRE = 0x02;  // transmit holding register empty
constexpr uint8_t IER_LS = 0x04;    // receiver line status
constexpr uint8_t IER_MS = 0x08;    // modem status
constexpr uint8_t IER_BITS = 0x0F;  // the rest reads as zero
// Interrupt identification register.
constexpr uint8_t IIR_NONE = 0x01;
constexpr uint8_t IIR_MS = 0x00;
constexpr uint8_t IIR_THRE = 0x02;
constexpr uint8_t IIR_RDA = 0x04;
constexpr uint8_t IIR_LS = 0x06;
// Line control register.
constexpr uint8_t LCR_WORD_MASK = 0x03;  // 5 + n data bits
constexpr uint8_t LCR_STOP2 = 0x04;
constexpr uint8_t LCR_PARITY = 0x08;
constexpr uint8_t LCR_DLAB = 0x80;
// Modem control register.
constexpr uint8_t MCR_DTR = 0x01;
constexpr uint8_t MCR_RTS = 0x02;
constexpr uint8_t MCR_OUT1 = 0x04;
constexpr uint8_t MCR_OUT2 = 0x08;  // gates the IRQ line on a PC
constexpr uint8_t MCR_LOOP = 0x10;
constexpr uint8_t MCR_BITS = 0x1F;  // the rest reads as zero
// Line status register.
constexpr uint8_t LSR_DR = 0x01;
constexpr uint8_t LSR_OE = 0x02;
constexpr uint8_t LSR_PE = 0x04;
constexpr uint8_t LSR_FE = 0x08;
constexpr uint8_t LSR_BI = 0x10;
constexpr uint8_t LSR_THRE = 0x20;
constexpr uint8_t LSR_TEMT = 0x40;
constexpr uint8_t LSR_ERRORS = LSR_OE | LSR_PE | LSR_FE | LSR_BI;
// Modem status register: deltas in the low nibble, states (ModemLine) high.
constexpr uint8_t MSR_DCTS = 0x01;
constexpr uint8_t MSR_DDSR = 0x02;
constexpr uint8_t MSR_TERI = 0x04;  // RI went off
constexpr uint8_t MSR_DDCD = 0x08;
constexpr uint8_t MSR_CTS = kLineCTS;
constexpr uint8_t MSR_DSR = kLineDSR;
constexpr uint8_t MSR_RI = kLineRI;
constexpr uint8_t MSR_DCD = kLineDCD;
constexpr uint8_t MSR_STATES = MSR_CTS | MSR_DSR | MSR_RI | MSR_DCD;

class Uart8250 : public base::Device {
  public:
    static constexpr int32_t kClockBps = 115200;  // rate at divisor 1

    // A UART at `base` driving request line `irq` of `pic`.
    Uart8250(uint16_t base, Pic8259* pic, int irq, uint32_t irq_source);

    void attach(std::unique_ptr<Line> line);
    // Takes the line away (the slot then reads as empty), e.g. to close it.
    std::unique_ptr<Line> detach();
    Line* line() const { return line_.get(); }
    // Called once, when the program first reads an empty slot: it looks for
    // a port that the machine was not given.
    void set_unwired_notice(std::function<void()> notice) { unwired_notice_ = std::move(notice); }

    uint8_t read(uint16_t offset);
    void write(uint16_t offset, uint8_t value);

    bool service(int64_t now_ms) override { return service_us(now_ms * 1000); }
    void collect_fds(std::vector<pollfd>& fds) override;
    void take_ready(const std::vector<pollfd>& polled) override;
    int64_t next_event_ms() const override;
    // The same to the microsecond, as the machine drives its UARTs.
    bool service_us(int64_t now_us);
    int64_t next_event_us() const;
    // When the machine must serve this UART next on a real clock: its next
    // event, except that a stream (characters back to back for at least
    // `stream_slack_us`, and one waiting in the holding register behind the
    // one being shifted out) may be served up to `stream_slack_us` after its
    // character is done. The characters keep
    // their times to the microsecond (a late service catches up with every
    // character that is due, back to back); they only reach the line
    // together instead of one by one.
    int64_t next_wake_us(int64_t stream_slack_us) const;

    // Register writes of a run, for tests.
    struct RegisterWrite {
        uint16_t offset = 0;
        uint8_t value = 0;
        bool dlab = false;  // the divisor latch was selected
    };
    void record_writes(bool on) { recording_ = on; }
    const std::vector<RegisterWrite>& writes() const { return writes_; }
    void clear_writes() { writes_.clear(); }

    uint16_t base() const { return base_; }
    uint8_t ier() const { return ier_; }
    uint8_t lcr() const { return lcr_; }
    uint8_t mcr() const { return mcr_; }
    uint16_t divisor() const { return divisor_; }
    int32_t rate_bps() const;
    // Nothing held to send: holding and shift registers both empty (TEMT).
    bool transmitter_empty() const { return !thr_full_ && !tsr_full_; }
    bool irq_level() const { return irq_level_; }

  private:
    int64_t char_time_ns() const;
    uint8_t identify() const;
    uint8_t lsr() const;
    // What the modem-status inputs are now (the line, or MCR in loopback).
    uint8_t modem_inputs() const;
    void sample_modem_status();
    TransmitAhead transmit_ahead() const;
    void start_transmit(int64_t start_ns);
    void deliver_transmitted(uint8_t byte);
    void receive(uint8_t byte);
    void notify_control();
    void notify_rate();
    // Derives the interrupt line; called after every register change.
    void update_irq();

    uint16_t base_ = 0;
    Pic8259* pic_ = nullptr;
    int irq_ = 0;
    uint32_t irq_source_ = 0;
    std::unique_ptr<Line> line_;
    std::function<void()> unwired_notice_;

    uint8_t rbr_ = 0;
    uint8_t thr_ = 0;
    uint8_t tsr_ = 0;
    uint8_t ier_ = 0;
    uint8_t lcr_ = 0;
    uint8_t mcr_ = 0;
    uint8_t lsr_errors_ = 0;
    uint8_t msr_state_ = 0;
    uint8_t msr_delta_ = 0;
    uint8_t scratch_ = 0;
    uint16_t divisor_ = 12;
    bool data_ready_ = false;
    bool thr_full_ = false;
    bool tsr_full_ = false;
    bool thre_pending_ = false;
    bool rsr_full_ = false;  // a byte on the wire, taken from the line
    uint8_t rsr_ = 0;
    int64_t now_ns_ = 0;
    int64_t tsr_done_ns_ = 0;
    int64_t run_start_ns_ = 0;  // start of the run of back-to-back characters
    int64_t rsr_done_ns_ = 0;
    int64_t rx_free_ns_ = 0;  // the wire is free for the next character
    bool irq_level_ = false;
    int32_t notified_rate_ = 0;
    int notified_control_ = -1;
    bool recording_ = false;
    std::vector<RegisterWrite> writes_;
};

}  // namespace pc
