#include "platform/pc/uart8250.h"

#include <algorithm>
#include <utility>

#include "platform/pc/pic8259.h"

namespace pc {

namespace {
// A character that starts within this time of the previous one's end still
// counts as back-to-back. The machine is serviced only now and then (its
// clock has millisecond resolution, and a waiting machine may sleep in poll()
// a little longer than asked), and a stream must keep its programmed rate
// however coarsely it is serviced. After a pause shorter than this a
// character may leave early, but the line never runs faster than its rate.
constexpr int64_t kBackToBackNs = 5000000;

int64_t ceil_us(int64_t ns) {
    return (ns + 999) / 1000;
}

// Start of the next character on a wire that is free from `free_ns`.
int64_t next_start(int64_t free_ns, int64_t now_ns) {
    return free_ns >= now_ns - kBackToBackNs ? free_ns : now_ns;
}
}  // namespace

Uart8250::Uart8250(uint16_t base, Pic8259* pic, int irq, uint32_t irq_source)
    : base_(base), pic_(pic), irq_(irq), irq_source_(irq_source) {}

void Uart8250::attach(std::unique_ptr<Line> line) {
    line_ = std::move(line);
    notified_rate_ = 0;
    notified_control_ = -1;
    if (line_) {
        notify_rate();
        notify_control();
        msr_state_ = modem_inputs();
        msr_delta_ = 0;
    }
    update_irq();
}

std::unique_ptr<Line> Uart8250::detach() {
    std::unique_ptr<Line> line = std::move(line_);
    update_irq();
    return line;
}

int32_t Uart8250::rate_bps() const {
    int32_t divisor = divisor_ != 0 ? divisor_ : 65536;
    return kClockBps / divisor;
}

int64_t Uart8250::char_time_ns() const {
    int64_t bits = 1 + 5 + (lcr_ & LCR_WORD_MASK) + ((lcr_ & LCR_PARITY) ? 1 : 0) +
                   ((lcr_ & LCR_STOP2) ? 2 : 1);
    int64_t divisor = divisor_ != 0 ? divisor_ : 65536;
    return bits * 1000000000 * divisor / kClockBps;
}

uint8_t Uart8250::identify() const {
    if ((ier_ & IER_LS) && lsr_errors_ != 0)
        return IIR_LS;
    if ((ier_ & IER_RDA) && data_ready_)
        return IIR_RDA;
    if ((ier_ & IER_THRE) && thre_pending_)
        return IIR_THRE;
    if ((ier_ & IER_MS) && msr_delta_ != 0)
        return IIR_MS;
    return IIR_NONE;
}

uint8_t Uart8250::lsr() const {
    uint8_t v = lsr_errors_;
    if (data_ready_)
        v |= LSR_DR;
    if (!thr_full_)
        v |= LSR_THRE;
    if (!thr_full_ && !tsr_full_)
        v |= LSR_TEMT;
    return v;
}

uint8_t Uart8250::modem_inputs() const {
    if (mcr_ & MCR_LOOP) {
        // Loopback wires the outputs back: RTS->CTS, DTR->DSR, OUT1->RI,
        // OUT2->DCD.
        uint8_t v = 0;
        if (mcr_ & MCR_RTS)
            v |= MSR_CTS;
        if (mcr_ & MCR_DTR)
            v |= MSR_DSR;
        if (mcr_ & MCR_OUT1)
            v |= MSR_RI;
        if (mcr_ & MCR_OUT2)
            v |= MSR_DCD;
        return v;
    }
    return line_ ? static_cast<uint8_t>(line_->status() & MSR_STATES) : 0;
}

void Uart8250::sample_modem_status() {
    uint8_t now = modem_inputs();
    uint8_t changed = now ^ msr_state_;
    if (changed & MSR_CTS)
        msr_delta_ |= MSR_DCTS;
    if (changed & MSR_DSR)
        msr_delta_ |= MSR_DDSR;
    if ((changed & MSR_RI) && !(now & MSR_RI))
        msr_delta_ |= MSR_TERI;
    if (changed & MSR_DCD)
        msr_delta_ |= MSR_DDCD;
    msr_state_ = now;
}

void Uart8250::start_transmit(int64_t start_ns) {
    if (start_ns != tsr_done_ns_)
        run_start_ns_ = start_ns;  // not back to back: a new run of characters
    tsr_ = thr_;
    thr_full_ = false;
    tsr_full_ = true;
    tsr_done_ns_ = start_ns + char_time_ns();
    // The holding register is free again as soon as the shifter has it.
    thre_pending_ = true;
}

void Uart8250::receive(uint8_t byte) {
    if (data_ready_)
        lsr_errors_ |= LSR_OE;  // only reachable in loopback
    rbr_ = byte;
    data_ready_ = true;
}

void Uart8250::deliver_transmitted(uint8_t byte) {
    if (mcr_ & MCR_LOOP)
        receive(byte);
    else if (line_)
        line_->write(byte);
}

void Uart8250::notify_rate() {
    int32_t rate = rate_bps();
    if (line_ && rate != notified_rate_) {
        notified_rate_ = rate;
        line_->set_rate(rate);
    }
}

void Uart8250::notify_control() {
    // In loopback the output pins go inactive.
    bool loop = (mcr_ & MCR_LOOP) != 0;
    bool dtr = !loop && (mcr_ & MCR_DTR);
    bool rts = !loop && (mcr_ & MCR_RTS);
    int control = (dtr ? 1 : 0) | (rts ? 2 : 0);
    if (line_ && control != notified_control_) {
        notified_control_ = control;
        line_->set_control(dtr, rts);
    }
}

void Uart8250::update_irq() {
    bool gated = (mcr_ & MCR_OUT2) && !(mcr_ & MCR_LOOP);
    irq_level_ = line_ != nullptr && gated && identify() != IIR_NONE;
    if (pic_)
        pic_->set_irq(irq_, irq_source_, irq_level_);
}

uint8_t Uart8250::read(uint16_t offset) {
    if (!line_) {
        if (unwired_notice_)
            std::exchange(unwired_notice_, nullptr)();
        return 0xFF;
    }
    uint8_t v = 0xFF;
    bool dlab = (lcr_ & LCR_DLAB) != 0;
    switch (offset & 7) {
        case kRegData:
            if (dlab) {
                v = static_cast<uint8_t>(divisor_ & 0xFF);
            } else {
                v = rbr_;
                data_ready_ = false;
            }
            break;
        case kRegIer:
            v = dlab ? static_cast<uint8_t>(divisor_ >> 8) : ier_;
            break;
        case kRegIir:
            v = identify();
            if (v == IIR_THRE)
                thre_pending_ = false;  // reading the identification clears it
            break;
        case kRegLcr:
            v = lcr_;
            break;
        case kRegMcr:
            v = mcr_;
            break;
        case kRegLsr:
            v = lsr();
            lsr_errors_ = 0;
            break;
        case kRegMsr:
            v = msr_state_ | msr_delta_;
            msr_delta_ = 0;
            break;
        case kRegScratch:
            v = scratch_;
            break;
    }
    update_irq();
    return v;
}

void Uart8250::write(uint16_t offset, uint8_t value) {
    if (!line_)
        return;
    bool dlab = (lcr_ & LCR_DLAB) != 0;
    if (recording_)
        writes_.push_back(RegisterWrite{static_cast<uint16_t>(offset & 7), value, dlab});
    switch (offset & 7) {
        case kRegData:
            if (dlab) {
                divisor_ = static_cast<uint16_t>((divisor_ & 0xFF00) | value);
            } else {
                thr_ = value;
                thr_full_ = true;
                thre_pending_ = false;
                if (!tsr_full_)
                    start_transmit(next_start(tsr_done_ns_, now_ns_));
            }
            break;
        case kRegIer:
            if (dlab) {
                divisor_ = static_cast<uint16_t>((divisor_ & 0x00FF) | (value << 8));
            } else {
                ier_ = value & IER_BITS;
                // Enabling the transmit interrupt with the holding register
                // empty raises it at once.
                if ((ier_ & IER_THRE) && !thr_full_)
                    thre_pending_ = true;
            }
            break;
        case kRegLcr:
            lcr_ = value;
            if (!(lcr_ & LCR_DLAB))
                notify_rate();
            break;
        case kRegMcr:
            mcr_ = value & MCR_BITS;
            notify_control();
            sample_modem_status();
            break;
        case kRegScratch:
            scratch_ = value;
            break;
        default:  // FCR (no FIFO), LSR and MSR writes do nothing
            break;
    }
    update_irq();
}

bool Uart8250::service_us(int64_t now_us) {
    if (!line_)
        return false;
    now_ns_ = now_us * 1000;
    bool busy = false;

    // Transmitter: a character leaves when its bit times have passed. The
    // line is served after it, so what left goes on (to a socket, say) in
    // the same pass, also when the program does not come back soon.
    while (tsr_full_ && now_ns_ >= tsr_done_ns_) {
        tsr_full_ = false;
        deliver_transmitted(tsr_);
        busy = true;
        if (thr_full_)
            start_transmit(tsr_done_ns_);
    }
    busy = line_->service(now_us / 1000) || busy;

    // Receiver: a byte is taken from the line only while the receive buffer
    // is free, and presented no faster than the programmed rate.
    if (!rsr_full_ && !data_ready_ && !(mcr_ & MCR_LOOP)) {
        uint8_t byte = 0;
        if (line_->read(&byte)) {
            rsr_ = byte;
            rsr_full_ = true;
            rsr_done_ns_ = next_start(rx_free_ns_, now_ns_);
            rx_free_ns_ = rsr_done_ns_ + char_time_ns();
            busy = true;
        }
    }
    if (rsr_full_ && !data_ready_ && now_ns_ >= rsr_done_ns_) {
        rsr_full_ = false;
        receive(rsr_);
        busy = true;
    }

    uint8_t before = msr_state_;
    sample_modem_status();
    busy = busy || before != msr_state_;
    update_irq();
    return busy;
}

void Uart8250::collect_fds(std::vector<pollfd>& fds) {
    if (line_)
        line_->collect_fds(fds);
}

void Uart8250::take_ready(const std::vector<pollfd>& polled) {
    if (line_)
        line_->take_ready(polled);
}

int64_t Uart8250::next_event_us() const {
    return next_wake_us(0);
}

int64_t Uart8250::next_wake_us(int64_t stream_slack_us) const {
    if (!line_)
        return INT64_MAX;
    const int64_t line_ms = line_->next_event_ms();
    int64_t next = line_ms >= INT64_MAX / 1000 ? INT64_MAX : line_ms * 1000;
    // A short run (an echo, a prompt) leaves character by character.
    const bool stream = thr_full_ && tsr_done_ns_ - run_start_ns_ >= stream_slack_us * 1000;
    if (tsr_full_)
        next = std::min(next, ceil_us(tsr_done_ns_) + (stream ? stream_slack_us : 0));
    if (rsr_full_ && !data_ready_)
        next = std::min(next, ceil_us(rsr_done_ns_));
    return next;
}

int64_t Uart8250::next_event_ms() const {
    const int64_t us = next_event_us();
    return us == INT64_MAX ? us : (us + 999) / 1000;
}

}  // namespace pc
