// The idle throttle on a real clock: a quiet machine sleeps in poll() and
// does not poll its devices between sleeps; a ready descriptor or a port
// write wakes it at once; a timed wait sleeps to its deadline in one go.
// (Counts calls; no timing is asserted.)
#include <gtest/gtest.h>
#include <unistd.h>

#include "console/timer.h"
#include "platform/pc/machine.h"
#include "platform/ports.h"

namespace {

struct PipeDevice : base::Device {
    int fds[2] = {-1, -1};
    int services = 0;
    PipeDevice() { EXPECT_EQ(pipe(fds), 0); }
    ~PipeDevice() override {
        close(fds[0]);
        close(fds[1]);
    }
    bool service(int64_t) override {
        ++services;
        return false;
    }
    void collect_fds(std::vector<pollfd>& out) override {
        out.push_back(pollfd{fds[0], POLLIN, 0});
    }
};

TEST(IdleThrottle, QuietMachineSleepsAndSkipsDevicesUntilWoken) {
    pc::Machine m(std::make_unique<pc::RealClock>());
    pc::install(&m);
    PipeDevice* dev = m.add(std::make_unique<PipeDevice>());
    constexpr int kCalls = pc::Machine::kIdleCallsBeforeWait;

    for (int i = 0; i < kCalls; ++i)
        m.service();
    EXPECT_EQ(m.idle_waits(), 1u);  // slept in poll(), nothing was ready
    EXPECT_EQ(dev->services, kCalls);

    for (int i = 0; i < kCalls - 1; ++i)
        m.service();
    EXPECT_EQ(dev->services, kCalls);  // not polled while dozing
    m.service();
    EXPECT_EQ(dev->services, kCalls + 1);
    EXPECT_EQ(m.idle_waits(), 2u);

    // A port write is the program doing something: devices run again, once
    // before the write reaches them (they see its time) and once after.
    outportb(0x80, 0);
    EXPECT_EQ(dev->services, kCalls + 3);
    m.service();
    EXPECT_EQ(dev->services, kCalls + 4);
    outportb(0x80, 0);  // awake: once, after the write
    EXPECT_EQ(dev->services, kCalls + 5);

    // A ready descriptor ends the wait and keeps the machine awake.
    ASSERT_EQ(write(dev->fds[1], "x", 1), 1);
    for (int i = 0; i < kCalls; ++i)
        m.service();
    EXPECT_EQ(m.idle_waits(), 3u);
    int before = dev->services;
    m.service();
    EXPECT_EQ(dev->services, before + 1);
    pc::install(nullptr);
}

TEST(IdleThrottle, TimedWaitSleepsToItsDeadlineInOneGo) {
    pc::Machine m(std::make_unique<pc::RealClock>());
    pc::install(&m);
    m.add(std::make_unique<PipeDevice>());
    delay_ms(300);  // more than five clock ticks
    EXPECT_LE(m.idle_waits(), 1u);
    pc::install(nullptr);
}

}  // namespace
