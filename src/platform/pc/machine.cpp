#include "platform/pc/machine.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <ctime>

namespace pc {

namespace {
Machine* g_machine = nullptr;
}

void install(Machine* m) {
    g_machine = m;
}

Machine& current() {
    assert(g_machine != nullptr && "no Machine installed");
    return *g_machine;
}

bool installed() {
    return g_machine != nullptr;
}

Video& video() {
    return current().video();
}

Keyboard& keyboard() {
    return current().keyboard();
}

Console& console() {
    return current().console();
}

namespace {
// Each UART names itself to the controller by a bit of its own, taken from
// its address (distinct for the four COM addresses).
Uart8250 com_slot(uint16_t base, Pic8259* pic, int irq) {
    return Uart8250(base, pic, irq, 1u << ((base >> 4) & 31));
}
}  // namespace

Machine::Machine(std::unique_ptr<Clock> clock)
    : clock_(std::move(clock)),
      virtual_clock_(clock_->is_virtual() ? static_cast<VirtualClock*>(clock_.get()) : nullptr),
      com_{com_slot(0x3F8, &pic_, 4), com_slot(0x2F8, &pic_, 3), com_slot(0x3E8, &pic_, 4),
           com_slot(0x2E8, &pic_, 3)} {
    map_fixed_devices();
}

Machine::~Machine() {
    while (!devices_.empty())
        devices_.pop_back();
    if (g_machine == this)
        g_machine = nullptr;
}

void Machine::map_fixed_devices() {
    map_ports(
        Pic8259::kCommandPort, 2, [this](uint16_t port) { return pic_.read(port); },
        [this](uint16_t port, uint8_t value) { pic_.write(port, value); });
    for (Uart8250& uart : com_) {
        const uint16_t base = uart.base();
        map_ports(
            base, 8,
            [&uart, base](uint16_t port) { return uart.read(static_cast<uint16_t>(port - base)); },
            [&uart, base](uint16_t port, uint8_t value) {
                uart.write(static_cast<uint16_t>(port - base), value);
            });
    }
}

VirtualClock* Machine::virtual_clock() {
    return virtual_clock_;
}

Uart8250* Machine::program_port() {
    for (Uart8250& uart : com_) {
        if (uart.line() != nullptr && (uart.mcr() & MCR_OUT2) != 0)
            return &uart;
    }
    return nullptr;
}

void Machine::map_ports(uint16_t base, uint16_t count, PortRead read, PortWrite write) {
    ports_.push_back(PortRange{base, count, std::move(read), std::move(write)});
}

uint8_t Machine::port_read(uint16_t port) {
    service();
    for (auto r = ports_.rbegin(); r != ports_.rend(); ++r) {
        if (port >= r->base && port < r->base + r->count)
            return r->read ? r->read(port) : uint8_t{0xFF};
    }
    return 0xFF;
}

void Machine::port_write(uint16_t port, uint8_t value) {
    // A dozing machine has not moved its devices on for a while: they are
    // brought to the time of the write before it reaches them (a line's
    // hang-up on DTR times its last words from then).
    const bool dozed = dozing_;
    note_activity();
    if (dozed)
        service();
    for (auto it = ports_.rbegin(); it != ports_.rend(); ++it) {
        PortRange& r = *it;
        if (port >= r.base && port < r.base + r.count) {
            if (r.write)
                r.write(port, value);
            break;
        }
    }
    service();
}

bool Machine::advance_devices(int64_t now_us) {
    bool busy = false;
    for (Uart8250& uart : com_)
        busy = uart.service_us(now_us) || busy;
    for (auto& d : devices_)
        busy = d->service(now_us / 1000) || busy;
    return busy;
}

void Machine::service() {
    if (in_service_)
        return;
    // One reading serves the whole pass unless a poll comes in between.
    int64_t now_us = clock_->peek_us();
    if (dozing_ && !in_handler_ && idle_calls_ + 1 < idle_calls_before_wait_ &&
        now_us < doze_until_us_) {
        ++idle_calls_;
        last_busy_ = false;
        return;
    }
    dozing_ = false;
    // Leaves the flags as found even when a device or handler unwinds (a
    // test's watchdog stops an endless wait that way).
    struct FlagRestore {
        bool& service;
        bool& handler;
        bool service_was;
        bool handler_was;
        ~FlagRestore() {
            service = service_was;
            handler = handler_was;
        }
    } restore{in_service_, in_handler_, in_service_, in_handler_};
    in_service_ = true;
    // The devices learn what their descriptors have: on a virtual clock on
    // every pass (time stands nearly still, and a test's peer is real), on
    // a real one after a while of being busy (a quiet machine polls when it
    // waits).
    if (virtual_clock() != nullptr || now_us - last_poll_us_ >= kBusyPollUs) {
        const timespec now{0, 0};
        poll_devices(&now);
        now_us = last_poll_us_;
    }
    bool busy = advance_devices(now_us);
    // Deliver interrupts until none is pending. A handler runs to completion;
    // platform calls made from inside it only advance the devices.
    while (if_flag_ && controller_ != nullptr && !in_handler_) {
        int v = controller_->acknowledge();
        if (v < 0)
            break;
        busy = true;
        ++interrupts_delivered_;
        InterruptHandler h = vectors_[v & 0xFF];
        in_handler_ = true;
        in_service_ = false;
        if (h != nullptr) {
            h();
        } else {
            controller_->default_handler(v);
        }
        in_service_ = true;
        in_handler_ = false;
        advance_devices(clock_->peek_us());
    }
    last_busy_ = busy;
    // A loop that says it waits cannot progress before the next event.
    const bool waiting = (spinning_ || waiting_loop_) && virtual_clock() == nullptr;
    if (busy) {
        idle_calls_ = 0;
        deadline_given_ = false;
        waiting_loop_ = false;
    } else if (!in_handler_ && (++idle_calls_ >= idle_calls_before_wait_ || waiting)) {
        idle_calls_ = 0;
        idle_wait();
    } else if (!in_handler_) {
        quiet_since_deadline_ = true;
    }
    in_service_ = false;
}

int Machine::poll_devices(const timespec* timeout) {
    fds_.clear();
    for (Uart8250& uart : com_)
        uart.collect_fds(fds_);
    for (auto& d : devices_)
        d->collect_fds(fds_);
    int ready = 0;
    if (!fds_.empty() || timeout == nullptr || timeout->tv_sec != 0 || timeout->tv_nsec != 0)
        ready = ppoll(fds_.empty() ? nullptr : fds_.data(), fds_.size(), timeout, nullptr);
    if (ready < 0) {
        for (pollfd& p : fds_)
            p.revents = 0;
    }
    last_poll_us_ = clock_->peek_us();
    for (Uart8250& uart : com_)
        uart.take_ready(fds_);
    for (auto& d : devices_)
        d->take_ready(fds_);
    return ready;
}

void Machine::idle_wait() {
    ++idle_waits_;
    const int64_t now_us = clock_->peek_us();
    const int64_t now = now_us / 1000;
    VirtualClock* vc = virtual_clock();
    // The next device event to the microsecond (the UARTs time characters
    // that finely; the other devices to the millisecond). On a real clock a
    // streaming UART may wait a little longer, never past another event.
    int64_t next_us = INT64_MAX;
    int64_t wake_us = INT64_MAX;
    for (Uart8250& uart : com_) {
        next_us = std::min(next_us, uart.next_event_us());
        wake_us = std::min(wake_us, uart.next_wake_us(vc != nullptr ? 0 : kStreamSlackUs));
    }
    for (auto& d : devices_) {
        const int64_t ms = d->next_event_ms();
        if (ms < INT64_MAX / 1000) {
            next_us = std::min(next_us, ms * 1000);
            wake_us = std::min(wake_us, ms * 1000);
        }
    }
    const int64_t next = next_us == INT64_MAX ? INT64_MAX : (next_us + 999) / 1000;
    // Until the next event or the program's deadline: no periodic wake-up.
    const int64_t bound = deadline_given_ && deadline_ms_ > now
                              ? deadline_ms_
                              : now + (vc != nullptr ? kVirtualJumpMs : kTickMs);
    const int64_t until = std::min(next, bound);
    deadline_given_ = false;
    waiting_loop_ = false;
    if (vc != nullptr) {
        // Virtual time: nothing can happen before then, so move the clock
        // there, onto the millisecond; real descriptors are only checked.
        const timespec zero{0, 0};
        poll_devices(&zero);
        vc->advance(std::max<int64_t>(until - now, 1));
        return;
    }
    const int64_t until_us = std::min(wake_us, bound * 1000);
    const int64_t wait_us = std::min<int64_t>(until_us - now_us, INT_MAX);
    if (wait_us <= 0)
        return;
    const timespec timeout{static_cast<time_t>(wait_us / 1000000),
                           static_cast<long>(wait_us % 1000000 * 1000)};
    int ready = poll_devices(&timeout);
    // With the flag clear a request may be waiting for enable(); no dozing.
    if (ready == 0 && if_flag_) {
        dozing_ = true;
        doze_until_us_ = next_us;
    }
}

}  // namespace pc
