#include "platform/pc/machine.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "console/timer.h"
#include "platform/clock.h"
#include "support/test_machine.h"

namespace {

struct CountingPic : pc::InterruptController {
    int pending = -1;
    int defaults = 0;
    int acknowledge() override {
        int v = pending;
        pending = -1;
        return v;
    }
    void default_handler(int) override { ++defaults; }
};

int g_handled = 0;
void handler() {
    ++g_handled;
}

TEST(Machine, DeliversInterruptsOnlyWithTheFlagSet) {
    pc::Machine m(std::make_unique<pc::VirtualClock>());
    pc::install(&m);
    CountingPic pic;
    m.set_interrupt_controller(&pic);
    m.set_vector(0x0C, handler);
    g_handled = 0;
    m.set_interrupts_enabled(false);
    pic.pending = 0x0C;
    m.service();
    EXPECT_EQ(g_handled, 0);
    m.set_interrupts_enabled(true);
    m.service();
    EXPECT_EQ(g_handled, 1);
    pic.pending = 0x0B;  // no handler installed: the BIOS default ends it
    m.service();
    EXPECT_EQ(pic.defaults, 1);
    pc::install(nullptr);
}

TEST(Machine, UnmappedPortsReadFF) {
    pc::Machine m(std::make_unique<pc::VirtualClock>());
    pc::install(&m);
    EXPECT_EQ(m.port_read(0x3F8), 0xFF);
    m.port_write(0x3F8, 0x12);
    pc::install(nullptr);
}

TEST(Machine, FixedDevicesAreWiredAndAddedOnesGoInReverseOrder) {
    std::vector<int> gone;
    struct Added : base::Device {
        std::vector<int>* gone = nullptr;
        int id = 0;
        ~Added() override { gone->push_back(id); }
    };
    {
        pc::Machine m(std::make_unique<pc::VirtualClock>());
        pc::install(&m);
        m.port_write(0x21, 0xEF);  // the 8259's mask register
        EXPECT_EQ(m.pic().mask(), 0xEF);
        m.com(2).attach(std::make_unique<kvtest::ScriptedLine>());
        m.port_write(0x2FF, 0x5A);  // COM2's scratch register
        EXPECT_EQ(m.com(2).read(pc::kRegScratch), 0x5A);
        for (int id = 1; id <= 3; ++id) {
            auto d = std::make_unique<Added>();
            d->gone = &gone;
            d->id = id;
            m.add(std::move(d));
        }
        pc::install(nullptr);
    }
    EXPECT_EQ(gone, (std::vector<int>{3, 2, 1}));
}

TEST(Clock, ReadingGivesTenMillisecondSteps) {
    pc::Machine m(std::make_unique<pc::VirtualClock>(12345, 0));
    pc::install(&m);
    int32_t s = 0;
    int16_t ms = 0;
    clock_read(&s, &ms);
    EXPECT_EQ(s, 12);
    EXPECT_EQ(ms, 340);
    pc::install(nullptr);
}

TEST(Clock, IdleWaitMovesVirtualTimeOn) {
    auto clock = std::make_unique<pc::VirtualClock>(0, 0);
    pc::VirtualClock* vc = clock.get();
    pc::Machine m(std::move(clock));
    pc::install(&m);
    for (int i = 0; i < pc::Machine::kIdleCallsBeforeWait; ++i)
        m.service();
    EXPECT_EQ(vc->peek_ms(), pc::Machine::kVirtualJumpMs);
    // A machine set to wait at the first quiet call moves on at every one.
    m.set_idle_calls_before_wait(1);
    m.service();
    m.service();
    EXPECT_EQ(vc->peek_ms(), 3 * pc::Machine::kVirtualJumpMs);
    pc::install(nullptr);
}

// A device with one event at a set time; it notes when it was serviced.
struct EventAt : base::Device {
    int64_t at_ms = INT64_MAX;
    std::vector<int64_t> seen;
    bool service(int64_t now_ms) override {
        if (now_ms >= at_ms && (seen.empty() || seen.back() < at_ms))
            seen.push_back(now_ms);
        return false;
    }
    int64_t next_event_ms() const override { return seen.empty() ? at_ms : INT64_MAX; }
};

TEST(Clock, TimedWaitSleepsOnceToItsDeadlineAndStopsAtEvents) {
    // Readings do not move this clock: only idle waits do.
    auto clock = std::make_unique<pc::VirtualClock>(12345, 0);
    pc::VirtualClock* vc = clock.get();
    pc::Machine m(std::move(clock));
    pc::install(&m);
    // Armed at 12.340 s: past at the first reading after 13.340 s.
    delay_ms(1000);
    EXPECT_EQ(vc->peek_ms(), 13350);
    EXPECT_EQ(m.idle_waits(), 1u);  // not one wake-up per clock tick

    // An event before the deadline: the wait stops there, then goes on.
    EventAt* dev = m.add(std::make_unique<EventAt>());
    dev->at_ms = 13650;
    delay_ms(1000);
    EXPECT_EQ(dev->seen, std::vector<int64_t>{13650});
    EXPECT_EQ(vc->peek_ms(), 14360);
    EXPECT_EQ(m.idle_waits(), 3u);
    pc::install(nullptr);
}

TEST(Clock, DeadlineNoLongerWatchedDoesNotStretchAnIdleWait) {
    auto clock = std::make_unique<pc::VirtualClock>(0, 0);
    pc::VirtualClock* vc = clock.get();
    pc::Machine m(std::move(clock));
    pc::install(&m);
    timer_start(120000);
    timer_expired();
    m.port_write(0x80, 0);  // the program does something else and then spins
    for (int i = 0; i < pc::Machine::kIdleCallsBeforeWait; ++i)
        m.cpu_idle();
    EXPECT_EQ(vc->peek_ms(), pc::Machine::kVirtualJumpMs);
    pc::install(nullptr);
}

// A device that notes the time of its last service.
struct LastSeen : base::Device {
    int64_t last_ms = -1;
    bool service(int64_t now_ms) override {
        last_ms = now_ms;
        return false;
    }
};

// A machine that dozed after a quiet wait has not moved its devices on; a
// port write brings them to its own time before it reaches them (a line
// times a hang-up's last words from the DTR drop).
TEST(Machine, APortWriteAfterADozeReachesDevicesAtItsTime) {
    pc::Machine m(std::make_unique<pc::RealClock>());
    pc::install(&m);
    LastSeen* dev = m.add(std::make_unique<LastSeen>());
    int64_t seen_at_write = -1;
    m.map_ports(0x80, 1, nullptr, [&](uint16_t, uint8_t) { seen_at_write = dev->last_ms; });
    for (int i = 0; i < pc::Machine::kIdleCallsBeforeWait; ++i)
        m.service();  // the last one waits a tick, finds nothing, dozes
    const int64_t before = m.clock().peek_ms();
    m.port_write(0x80, 0);
    EXPECT_GE(seen_at_write, before);
    pc::install(nullptr);
}

// A device that has work once (a byte arriving), then none.
struct BusyOnce : base::Device {
    bool busy = true;
    bool service(int64_t) override { return std::exchange(busy, false); }
};

// A prompt's loop looks at its input, then arms its time-out and tests it at
// once. When a byte arrived while the timer was armed, that test must not
// sleep to the deadline: the program has not looked at the byte yet. One
// quiet pass later the loop sleeps as before.
TEST(Machine, ATimerArmedAsABytesArrivesIsNotSleptOn) {
    pc::Machine m(std::make_unique<pc::RealClock>());
    pc::install(&m);
    m.add(std::make_unique<BusyOnce>());
    timer_start(100);
    timer_expired();
    EXPECT_EQ(m.idle_waits(), 0u);
    timer_expired();
    EXPECT_EQ(m.idle_waits(), 1u);
    pc::install(nullptr);
}

}  // namespace
