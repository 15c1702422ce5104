#include "platform/machine.h"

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

Machine::Machine(std::unique_ptr<Clock> clock) : clock_(std::move(clock)) {}

Machine::~Machine() {
    if (g_machine == this)
        g_machine = nullptr;
}

VirtualClock* Machine::virtual_clock() {
    return clock_->is_virtual() ? static_cast<VirtualClock*>(clock_.get()) : nullptr;
}

void Machine::map_ports(uint16_t base, uint16_t count, PortRead read, PortWrite write) {
    ports_.push_back(PortRange{base, count, std::move(read), std::move(write)});
}

uint8_t Machine::port_read(uint16_t port) {
    service();
    for (auto& r : ports_) {
        if (port >= r.base && port < r.base + r.count && r.read)
            return r.read(port);
    }
    return 0xFF;
}

void Machine::port_write(uint16_t port, uint8_t value) {
    note_activity();
    for (auto& r : ports_) {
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
    while (if_flag_ && pic_ != nullptr && !in_handler_) {
        int v = pic_->acknowledge();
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
            pic_->default_handler(v);
        }
        in_service_ = true;
        in_handler_ = false;
        advance_devices();
    }
    last_busy_ = busy;
    if (busy) {
        idle_calls_ = 0;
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
    for (auto& d : devices_) {
        next = std::min(next, d->next_event_ms());
        d->collect_fds(fds);
    }
    int64_t wait_ms = std::clamp<int64_t>(next - now, 0, kTickMs);
    if (VirtualClock* vc = virtual_clock()) {
        // Virtual time: nothing can happen before the next event, so move the
        // clock there (by at most kVirtualJumpMs); real descriptors are only
        // checked.
        if (!fds.empty())
            poll(fds.data(), fds.size(), 0);
        vc->advance(std::clamp<int64_t>(wait_ms, 1, kVirtualJumpMs));
        return;
    }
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
