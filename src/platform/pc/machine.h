// The emulated PC: owns the clock, the I/O port bus, the interrupt vector
// table and flag, and every device. One Machine is installed process-wide;
// platform free functions reach it through current().
#pragma once

#include <poll.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/clock.h"

namespace pc {

// A handler installed in the vector table: the "far address" of an interrupt
// routine. Saved and restored entries compare equal.
using InterruptHandler = void (*)();

class Device {
  public:
    virtual ~Device() = default;
    // Advance to `now_ms` (machine clock) and poll back-ends without blocking.
    // Returns true when anything happened (a byte moved, a line changed).
    virtual bool service(int64_t now_ms) {
        (void)now_ms;
        return false;
    }
    // Descriptors to wait on while the machine idles.
    virtual void collect_fds(std::vector<pollfd>& fds) { (void)fds; }
    // Machine time of the next scheduled event, or INT64_MAX.
    virtual int64_t next_event_ms() const { return INT64_MAX; }
};

// The interrupt controller as the CPU sees it.
class InterruptController {
  public:
    virtual ~InterruptController() = default;
    // The vector of the highest-priority unmasked request not in service,
    // now marked in service; -1 when there is none.
    virtual int acknowledge() = 0;
    // What the BIOS default handler does for a hardware interrupt whose
    // vector holds no program handler: end the interrupt.
    virtual void default_handler(int vector) = 0;
};

class Machine {
  public:
    explicit Machine(std::unique_ptr<Clock> clock);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    Clock& clock() { return *clock_; }
    // The clock as a VirtualClock, or nullptr on a real machine.
    VirtualClock* virtual_clock();

    // Devices. The machine owns them; find<T>(n) gives the n-th of type T.
    template <class T>
    T* add(std::unique_ptr<T> device) {
        T* raw = device.get();
        devices_.push_back(std::move(device));
        return raw;
    }
    template <class T>
    T* find(int n = 0) const {
        for (const auto& d : devices_) {
            if (auto* t = dynamic_cast<T*>(d.get())) {
                if (n-- == 0)
                    return t;
            }
        }
        return nullptr;
    }

    // I/O port bus. Unmapped ports read 0xFF and ignore writes.
    using PortRead = std::function<uint8_t(uint16_t port)>;
    using PortWrite = std::function<void(uint16_t port, uint8_t value)>;
    void map_ports(uint16_t base, uint16_t count, PortRead read, PortWrite write);
    uint8_t port_read(uint16_t port);
    void port_write(uint16_t port, uint8_t value);

    // CPU interrupt flag and vector table.
    bool interrupts_enabled() const { return if_flag_; }
    void set_interrupts_enabled(bool on) { if_flag_ = on; }
    InterruptHandler vector(int n) const { return vectors_[n & 0xFF]; }
    void set_vector(int n, InterruptHandler h) { vectors_[n & 0xFF] = h; }
    void set_interrupt_controller(InterruptController* pic) { pic_ = pic; }

    // Advance the devices, then deliver a pending interrupt if the flag
    // allows. Runs inside every platform call that touches hardware, time or
    // the keyboard. Re-entry (from inside a handler) only advances devices.
    void service();
    // For loops that spin on memory alone: services and counts as idle.
    void cpu_idle() { service(); }
    // The last service() moved something (a byte, a line, an interrupt).
    bool last_service_busy() const { return last_busy_; }
    // Something the program did (a port write, a key taken) resets the idle
    // throttle.
    void note_activity() {
        idle_calls_ = 0;
        dozing_ = false;
    }

    // Idle throttle: after this many consecutive quiet service() calls the
    // machine waits in poll() for a descriptor, the next device event or one
    // BIOS clock tick. On a virtual clock it moves time on instead.
    static constexpr int kIdleCallsBeforeWait = 200;
    static constexpr int kTickMs = 55;
    // On a virtual clock an idle wait moves time on by at most this much, so
    // that a wait ends close to its deadline (the machine cannot see it).
    static constexpr int kVirtualJumpMs = 5;
    // Counters for tests and benchmarks.
    uint64_t idle_waits() const { return idle_waits_; }
    uint64_t interrupts_delivered() const { return interrupts_delivered_; }

  private:
    void idle_wait();
    bool advance_devices();

    struct PortRange {
        uint16_t base;
        uint16_t count;
        PortRead read;
        PortWrite write;
    };

    std::unique_ptr<Clock> clock_;
    std::vector<std::unique_ptr<Device>> devices_;
    std::vector<PortRange> ports_;
    std::array<InterruptHandler, 256> vectors_{};
    InterruptController* pic_ = nullptr;
    bool if_flag_ = true;
    bool in_service_ = false;
    bool in_handler_ = false;
    int idle_calls_ = 0;
    bool last_busy_ = false;
    // The last idle wait on a real clock found nothing ready: until the next
    // wait, the next device event or the program's next port write, quiet
    // calls skip polling the devices (each poll may cost system calls).
    bool dozing_ = false;
    int64_t doze_until_ms_ = 0;
    uint64_t idle_waits_ = 0;
    uint64_t interrupts_delivered_ = 0;
};

// Installs `m` as the process-wide machine (nullptr uninstalls).
void install(Machine* m);
// The installed machine. Calling it with none installed is a programming error.
Machine& current();
bool installed();

}  // namespace pc
