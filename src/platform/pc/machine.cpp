#include "platform/pc/machine.h"

#include <algorithm>
#include <cassert>
#include <climits>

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
    return clock_->is_virtual() ? static_cast<VirtualClock*>(clock_.get()) : nullptr;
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
    note_activity();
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

bool Machine::advance_devices() {
    bool busy = false;
    int64_t now = clock_->peek_ms();
    for (Uart8250& uart : com_)
        busy = uart.service(now) || busy;
    for (auto& d : devices_)
        busy = d->service(now) || busy;
    return busy;
}

void Machine::service() {
    if (in_service_)
        return;
    if (dozing_ && !in_handler_ && idle_calls_ + 1 < kIdleCallsBeforeWait &&
        clock_->peek_ms() < doze_until_ms_) {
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
    bool busy = advance_devices();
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
        advance_devices();
    }
    last_busy_ = busy;
    if (busy) {
        idle_calls_ = 0;
        deadline_given_ = false;
    } else if (!in_handler_ && ++idle_calls_ >= kIdleCallsBeforeWait) {
        idle_calls_ = 0;
        idle_wait();
    }
    in_service_ = false;
}

void Machine::idle_wait() {
    ++idle_waits_;
    int64_t now = clock_->peek_ms();
    int64_t next = INT64_MAX;
    std::vector<pollfd> fds;
    for (Uart8250& uart : com_) {
        next = std::min(next, uart.next_event_ms());
        uart.collect_fds(fds);
    }
    for (auto& d : devices_) {
        next = std::min(next, d->next_event_ms());
        d->collect_fds(fds);
    }
    VirtualClock* vc = virtual_clock();
    // Until the next event or the program's deadline: no periodic wake-up.
    int64_t until = std::min(next, now + (vc != nullptr ? kVirtualJumpMs : kTickMs));
    if (deadline_given_ && deadline_ms_ > now)
        until = std::min(next, deadline_ms_);
    deadline_given_ = false;
    if (vc != nullptr) {
        // Virtual time: nothing can happen before then, so move the clock
        // there, onto the millisecond; real descriptors are only checked.
        if (!fds.empty())
            poll(fds.data(), fds.size(), 0);
        vc->advance(std::max<int64_t>(until - now, 1));
        return;
    }
    const int64_t wait_ms = std::min<int64_t>(until - now, INT_MAX);
    if (wait_ms <= 0)
        return;
    int ready = poll(fds.empty() ? nullptr : fds.data(), fds.size(), static_cast<int>(wait_ms));
    // With the flag clear a request may be waiting for enable(); no dozing.
    if (ready == 0 && if_flag_) {
        dozing_ = true;
        doze_until_ms_ = next;
    }
}

}  // namespace pc
