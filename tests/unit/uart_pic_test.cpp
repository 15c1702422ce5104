// The 8259 as the serial driver uses it: mask register, edge-triggered
// requests, in-service bits held until the end-of-interrupt, priorities.
#include <gtest/gtest.h>

#include "platform/ports.h"
#include "support/test_machine.h"

namespace {

using kvtest::TestMachine;

int g_calls = 0;
int g_vector_seen = 0;
void isr_irq4() {
    ++g_calls;
    g_vector_seen = 0x0C;
}
void isr_irq3_no_eoi() {
    ++g_calls;
    g_vector_seen = 0x0B;
}

TEST(Pic, MaskInServiceAndEndOfInterrupt) {
    TestMachine tm;
    pc::Pic8259& pic = tm.pic();
    g_calls = 0;
    setvect(0x0C, isr_irq4);
    EXPECT_EQ(inportb(0x21), pc::Pic8259::kPowerUpMask);
    pic.set_irq(4, 1, true);
    tm.machine().service();
    EXPECT_EQ(g_calls, 0);  // masked
    outportb(0x21, static_cast<uint8_t>(inportb(0x21) & ~0x10));
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(g_vector_seen, 0x0C);
    EXPECT_EQ(pic.in_service(), 0x10);
    // No new edge while the line stays high; a new edge waits for the EOI.
    pic.set_irq(4, 1, false);
    pic.set_irq(4, 1, true);
    tm.machine().service();
    EXPECT_EQ(g_calls, 1);
    outportb(0x20, 0x20);
    EXPECT_EQ(g_calls, 2);
    EXPECT_EQ(pic.in_service(), 0x10);
    outportb(0x20, 0x20);
    EXPECT_EQ(pic.in_service(), 0);
}

TEST(Pic, Irq3OutranksIrq4AndSharedLinesAreOred) {
    TestMachine tm;
    pc::Pic8259& pic = tm.pic();
    outportb(0x21, 0x00);
    disable();
    pic.set_irq(4, 1, true);
    pic.set_irq(4, 2, true);
    pic.set_irq(4, 1, false);  // the other source still holds the line
    EXPECT_EQ(pic.requests(), 0x10);
    pic.set_irq(3, 1, true);
    EXPECT_EQ(pic.acknowledge(), 0x0B);
    EXPECT_EQ(pic.acknowledge(), -1);  // IRQ4 waits behind IRQ3 in service
    outportb(0x20, 0x20);
    EXPECT_EQ(pic.acknowledge(), 0x0C);
    enable();
}

TEST(Pic, DefaultHandlerEndsTheInterrupt) {
    TestMachine tm;
    pc::Pic8259& pic = tm.pic();
    g_calls = 0;
    outportb(0x21, 0x00);
    setvect(0x0B, nullptr);
    pic.set_irq(3, 1, true);
    tm.machine().service();
    EXPECT_EQ(pic.in_service(), 0);
    setvect(0x0B, isr_irq3_no_eoi);
    pic.set_irq(3, 1, false);
    pic.set_irq(3, 1, true);
    tm.machine().service();
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(pic.in_service(), 0x08);  // held: the handler sent no EOI
}

}  // namespace
