#include "platform/machine.h"

#include <gtest/gtest.h>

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
    pc::install(nullptr);
}

}  // namespace
