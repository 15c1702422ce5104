// The emulated PC: owns the clock, the I/O port bus, the interrupt vector
// table and flag, the fixed devices of a PC (the 8259, the four COM slots,
// the colour text adapter, the keyboard and the console library's state),
// wired once when it is built, and any further devices. One Machine is
// installed process-wide; platform free functions reach it through current().
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/base/device.h"
#include "platform/pc/clock.h"
#include "platform/pc/console.h"
#include "platform/pc/interrupt_controller.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/pic8259.h"
#include "platform/pc/uart8250.h"
#include "platform/pc/video.h"

namespace dos {
class Dos;  // the DOS layer (platform/dos), added to a machine that runs one
}  // namespace dos

namespace pc {

// A handler installed in the vector table: the "far address" of an interrupt
// routine. Saved and restored entries compare equal.
using InterruptHandler = void (*)();

class Machine {
  public:
    explicit Machine(std::unique_ptr<Clock> clock);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    Clock& clock() { return *clock_; }
    // The clock as a VirtualClock, or nullptr on a real machine.
    VirtualClock* virtual_clock();

    // The fixed devices. COM slots are numbered 1..4 (COM1 0x3F8 and COM3
    // 0x3E8 on IRQ4, COM2 0x2F8 and COM4 0x2E8 on IRQ3); they start without
    // a line.
    static constexpr int kComSlots = 4;
    Pic8259& pic() { return pic_; }
    Uart8250& com(int n) { return com_[static_cast<size_t>(n - 1)]; }
    const Uart8250& com(int n) const { return com_[static_cast<size_t>(n - 1)]; }
    // The port the program has open: the first UART with a line whose OUT2
    // is on (the program's interrupt line); nullptr when there is none.
    Uart8250* program_port();
    Video& video() { return video_; }
    const Video& video() const { return video_; }
    Keyboard& keyboard() { return keyboard_; }
    Console& console() { return console_; }

    // Further devices (a terminal, a test's devices): serviced after the
    // fixed ones and destroyed before them, in the reverse order of their
    // addition.
    template <class T>
    T* add(std::unique_ptr<T> device) {
        T* raw = device.get();
        devices_.push_back(std::move(device));
        return raw;
    }
    // The DOS of this machine, added like a further device; nullptr until
    // one is.
    template <class D>
    D* add_dos(std::unique_ptr<D> dos) {
        dos_ = add(std::move(dos));
        return dos_;
    }
    dos::Dos* dos() const { return dos_; }

    // I/O port bus. Unmapped ports read 0xFF and ignore writes. A range
    // mapped later takes its ports over from earlier ones (a test puts a card
    // of its own in a COM slot that way).
    using PortRead = std::function<uint8_t(uint16_t port)>;
    using PortWrite = std::function<void(uint16_t port, uint8_t value)>;
    void map_ports(uint16_t base, uint16_t count, PortRead read, PortWrite write);
    uint8_t port_read(uint16_t port);
    void port_write(uint16_t port, uint8_t value);

    // CPU interrupt flag and vector table.
    void set_interrupts_enabled(bool on) { if_flag_ = on; }
    InterruptHandler vector(int n) const { return vectors_[n & 0xFF]; }
    void set_vector(int n, InterruptHandler h) { vectors_[n & 0xFF] = h; }
    // The controller the CPU acknowledges interrupts from: the 8259, unless a
    // test puts another in its place.
    void set_interrupt_controller(InterruptController* controller) { controller_ = controller; }

    // Advance the devices, then deliver a pending interrupt if the flag
    // allows. Runs inside every platform call that touches hardware, time or
    // the keyboard. Re-entry (from inside a handler) only advances devices.
    void service();
    // For loops that spin on memory alone: services and counts as idle (on
    // a real clock a quiet pass waits at once).
    void cpu_idle() {
        spinning_ = true;
        service();
        spinning_ = false;
    }
    // The last service() moved something (a byte, a line, an interrupt).
    bool last_service_busy() const { return last_busy_; }
    // Something the program did (a port write, a key taken) resets the idle
    // throttle.
    void note_activity() {
        idle_calls_ = 0;
        dozing_ = false;
        deadline_given_ = false;
        waiting_loop_ = false;
    }

    // The deadline the program is waiting for (machine clock): the first
    // moment a reading of the clock shows it has passed (see
    // clock_deadline_hint). It holds for the next idle wait only, and only
    // while nothing happens: a loop that waits for it gives it on every pass,
    // and a loop that has stopped looking at it is not made to sleep that long.
    void set_deadline_ms(int64_t ms) {
        // The same deadline again, with nothing done since and a quiet
        // service in between: a waiting loop. Without that service the
        // program may not have looked at what the last busy one brought
        // (a timer armed right after a byte arrived, then tested).
        waiting_loop_ = deadline_given_ && ms == deadline_ms_ && quiet_since_deadline_;
        deadline_ms_ = ms;
        deadline_given_ = true;
        quiet_since_deadline_ = false;
    }

    // Idle throttle: after this many consecutive quiet service() calls the
    // machine waits in poll() for a descriptor, the next device event or the
    // program's deadline, whichever comes first; on a virtual clock it moves
    // time on to the event or the deadline instead. With no deadline ahead
    // (a wait the machine cannot see) a wait lasts at most one BIOS clock
    // tick, or kVirtualJumpMs of virtual time.
    //
    // On a real clock a quiet pass of a loop that says it waits (cpu_idle,
    // or the same deadline given twice) waits at once, and the wait for a
    // UART that streams ends up to kStreamSlackUs after its character is
    // done (see Uart8250::next_wake_us). The descriptors are polled there,
    // and while the machine is busy at most every kBusyPollUs; the devices
    // touch them only when that poll found them ready. On a virtual clock
    // every service polls them.
    static constexpr int kIdleCallsBeforeWait = 200;
    static constexpr int kTickMs = 55;
    static constexpr int kVirtualJumpMs = 5;
    static constexpr int64_t kStreamSlackUs = 2000;
    static constexpr int64_t kBusyPollUs = 1000;
    // Fewer quiet calls before a wait (at least 1): a fuzzer's machine moves
    // virtual time on at the first quiet call instead of stepping it.
    void set_idle_calls_before_wait(int calls) { idle_calls_before_wait_ = calls > 0 ? calls : 1; }
    // Counters for tests and benchmarks.
    uint64_t idle_waits() const { return idle_waits_; }
    uint64_t interrupts_delivered() const { return interrupts_delivered_; }

  private:
    void idle_wait();
    // Collects the descriptors, polls them for up to `timeout` (nullptr:
    // none) and tells the devices what was found; the poll's result.
    int poll_devices(const timespec* timeout);
    bool advance_devices(int64_t now_us);
    void map_fixed_devices();

    struct PortRange {
        uint16_t base;
        uint16_t count;
        PortRead read;
        PortWrite write;
    };

    // Built in this order and destroyed in the reverse one: the clock first
    // and last, the added devices last and first.
    std::unique_ptr<Clock> clock_;
    VirtualClock* virtual_clock_;  // clock_ when it is one
    Pic8259 pic_;
    std::array<Uart8250, kComSlots> com_;
    Video video_;
    Keyboard keyboard_;
    Console console_;
    std::vector<PortRange> ports_;
    std::array<InterruptHandler, 256> vectors_{};
    InterruptController* controller_ = &pic_;
    dos::Dos* dos_ = nullptr;
    std::vector<std::unique_ptr<base::Device>> devices_;
    bool if_flag_ = true;
    bool in_service_ = false;
    bool in_handler_ = false;
    int idle_calls_ = 0;
    int idle_calls_before_wait_ = kIdleCallsBeforeWait;
    bool last_busy_ = false;
    // The last idle wait on a real clock found nothing ready: until the next
    // wait, the next device event or the program's next port write, quiet
    // calls skip polling the devices (each poll may cost system calls).
    bool dozing_ = false;
    int64_t doze_until_us_ = 0;
    int64_t deadline_ms_ = 0;
    bool deadline_given_ = false;        // since the last idle wait or activity
    bool waiting_loop_ = false;          // the deadline was given again unchanged
    bool quiet_since_deadline_ = false;  // a quiet service since it was given
    bool spinning_ = false;              // inside cpu_idle()
    int64_t last_poll_us_ = INT64_MIN / 2;
    std::vector<pollfd> fds_;
    uint64_t idle_waits_ = 0;
    uint64_t interrupts_delivered_ = 0;
};

// Installs `m` as the process-wide machine (nullptr uninstalls).
void install(Machine* m);
// The installed machine. Calling it with none installed is a programming error.
Machine& current();
bool installed();

}  // namespace pc
