// The 8250 model through its registers, with a scripted line behind it.
#include <gtest/gtest.h>

#include "platform/ports.h"
#include "support/test_machine.h"

namespace {

using kvtest::ScriptedLine;
using kvtest::TestMachine;

// Drives one emulated 8250 at I/O base 0x3F8 through port reads and writes, as a serial driver
// would, and checks both its registers and the line behind it. All tests but the empty-slot one
// attach a ScriptedLine as port 1: a byte written to the data register turns up in from_uart(),
// and one given to push() is read back from the data register. Time belongs to the test: it moves
// the clock, then machine().service() or run_until() lets the model catch up.
constexpr uint16_t kBase = 0x3F8;

uint8_t reg(uint16_t offset) {
    return inportb(static_cast<uint16_t>(kBase + offset));
}
void set_reg(uint16_t offset, uint8_t value) {
    outportb(static_cast<uint16_t>(kBase + offset), value);
}
// 8N1 at 115200 / divisor.
void program(uint16_t divisor) {
    // With DLAB set, offsets 0 and 1 reach the divisor latch instead of the data and interrupt
    // enable registers, so this write must come first. The final 0x03 clears DLAB again; without
    // it a later data write would change the speed instead of sending a byte.
    set_reg(pc::kRegLcr, pc::LCR_DLAB);
    set_reg(pc::kRegData, static_cast<uint8_t>(divisor & 0xFF));
    set_reg(pc::kRegIer, static_cast<uint8_t>(divisor >> 8));
    set_reg(pc::kRegLcr, 0x03);
}

TEST(UartModel, EmptySlotReadsFFAndIgnoresWrites) {
    TestMachine tm;
    for (uint16_t base : {uint16_t{0x3F8}, uint16_t{0x2F8}, uint16_t{0x3E8}, uint16_t{0x2E8}}) {
        for (uint16_t offset = 0; offset < 8; ++offset) {
            // Written before the read, so a register that kept the value would answer 0x12 instead
            // of 0xFF.
            outportb(static_cast<uint16_t>(base + offset), 0x12);
            EXPECT_EQ(inportb(static_cast<uint16_t>(base + offset)), 0xFF)
                << std::hex << base << "+" << offset;
        }
    }
}

TEST(UartModel, DivisorLatchAndScratchReadBack) {
    TestMachine tm;
    ScriptedLine& line = tm.attach_line(1);
    // 115200 / 384 gives 300 bit/s. 384 is 0x180, so the latch should read back as 0x80 low and
    // 0x01 high.
    program(384);
    EXPECT_EQ(tm.uart(1).divisor(), 384);
    EXPECT_EQ(line.rate(), 300);
    set_reg(pc::kRegLcr, 0x83);
    EXPECT_EQ(reg(pc::kRegData), 0x80);
    EXPECT_EQ(reg(pc::kRegIer), 0x01);
    set_reg(pc::kRegLcr, 0x03);
    set_reg(pc::kRegScratch, 0xA5);
    EXPECT_EQ(reg(pc::kRegScratch), 0xA5);
    // program() wrote 0x01 to this offset while DLAB was set. Reading 0 shows that it went to the
    // latch alone and enabled no interrupt.
    EXPECT_EQ(reg(pc::kRegIer), 0x00);  // the real IER again
}

TEST(UartModel, ByteLeavesAfterTenBitTimes) {
    TestMachine tm(0, 0);
    ScriptedLine& line = tm.attach_line(1);
    program(48);  // 2400 bit/s: 4166 us a character
    set_reg(pc::kRegData, 'A');
    // The shifter took it at once: holding register free, transmitter busy.
    EXPECT_EQ(reg(pc::kRegLsr) & (pc::LSR_THRE | pc::LSR_TEMT), pc::LSR_THRE);
    // A is still shifting, so B stays in the holding register and THRE drops until the shifter can
    // take it.
    set_reg(pc::kRegData, 'B');
    EXPECT_EQ(reg(pc::kRegLsr) & pc::LSR_THRE, 0);
    tm.clock().set(4);
    tm.machine().service();
    EXPECT_EQ(line.from_uart(), "");
    tm.clock().set(5);
    tm.machine().service();
    EXPECT_EQ(line.from_uart(), "A");
    EXPECT_EQ(reg(pc::kRegLsr) & (pc::LSR_THRE | pc::LSR_TEMT), pc::LSR_THRE);
    // Two characters end at 8.333 ms. Had B started only when the machine was serviced at 5 ms, it
    // would end at 9.166 ms and still be missing here.
    tm.clock().set(9);  // B started back to back at 4.166 ms
    tm.machine().service();
    EXPECT_EQ(line.from_uart(), "AB");
    EXPECT_EQ(reg(pc::kRegLsr) & pc::LSR_TEMT, pc::LSR_TEMT);
}

TEST(UartModel, ByteLeavesWhenItsBitTimesHavePassedNotAtTheNextMillisecond) {
    TestMachine tm(0, 0);
    ScriptedLine& line = tm.attach_line(1);
    program(3);  // 38400 bit/s: 260.4 us a character
    tm.machine().service();
    set_reg(pc::kRegData, 'A');
    // 260 us is just short of the 260.4 us the character needs; the one more microsecond below
    // completes it.
    tm.clock().advance_us(260);
    tm.machine().service();
    EXPECT_EQ(line.from_uart(), "");
    tm.clock().advance_us(1);
    tm.machine().service();
    EXPECT_EQ(line.from_uart(), "A");
    // The machine's next event is that moment too, to the microsecond.
    set_reg(pc::kRegData, 'B');
    EXPECT_EQ(tm.uart(1).next_event_us(), 521);
}

TEST(UartModel, StreamKeepsTheProgrammedRate) {
    TestMachine tm(0, 0);
    ScriptedLine& line = tm.attach_line(1);
    program(3);  // 38400 bit/s: 3840 characters a second
    int sent = 0;
    while (tm.now_ms() < 1000) {
        // The clock moves only while the holding register is full, so the sender never leaves a
        // gap and the count depends on the model's timing alone.
        if (reg(pc::kRegLsr) & pc::LSR_THRE) {
            set_reg(pc::kRegData, static_cast<uint8_t>(sent++));
        } else {
            tm.clock().advance(1);
        }
    }
    tm.machine().service();
    // The tolerance of 8 characters is about 2 ms at this rate, room for what is still in the UART
    // and for the 1 ms clock steps.
    EXPECT_NEAR(static_cast<double>(line.from_uart().size()), 3840.0, 8.0);
}

// On a real clock the machine may serve a long stream a little late (its
// characters keep their times and catch up back to back), while a short run
// such as an echo, and the last character of a stream, are served when the
// character is done.
TEST(UartModel, OnlyALongStreamMayBeServedLate) {
    TestMachine tm(0, 0);
    tm.attach_line(1);
    program(3);  // 38400 bit/s: 260.4 us a character
    constexpr int64_t kSlackUs = 2000;
    auto keep_full = [&] {
        while (reg(pc::kRegLsr) & pc::LSR_THRE)
            set_reg(pc::kRegData, 'x');
    };
    keep_full();  // two characters: one shifting, one held
    // The run has only just begun, so the slack is not used and the wake time is the event time.
    EXPECT_EQ(tm.uart(1).next_wake_us(kSlackUs), tm.uart(1).next_event_us());
    // Keeps the transmitter fed for 4000 us, twice the slack, so that the run counts as a long
    // one.
    while (tm.clock().peek_us() < 2 * kSlackUs) {
        tm.clock().advance_us(100);
        tm.machine().service();
        keep_full();
    }
    EXPECT_EQ(tm.uart(1).next_wake_us(kSlackUs), tm.uart(1).next_event_us() + kSlackUs);
    // The last character alone (nothing held behind it) is served on time.
    while (!(reg(pc::kRegLsr) & pc::LSR_THRE)) {
        tm.clock().advance_us(10);
        tm.machine().service();
    }
    // THRE has just come back and nothing was written behind it, so the stream is ending and the
    // slack no longer applies.
    EXPECT_EQ(tm.uart(1).next_wake_us(kSlackUs), tm.uart(1).next_event_us());
}

TEST(UartModel, InterruptPrioritiesAndIdentificationClearsThre) {
    TestMachine tm;
    ScriptedLine& line = tm.attach_line(1);
    program(1);
    set_reg(pc::kRegMcr, pc::MCR_DTR | pc::MCR_RTS);
    // The transmitter is already empty, so enabling its interrupt makes THRE pending at once. It
    // has to wait behind the received byte below.
    set_reg(pc::kRegIer, pc::IER_RDA | pc::IER_THRE | pc::IER_LS | pc::IER_MS);
    (void)reg(pc::kRegMsr);
    line.push("x");
    line.set_lines(pc::kLineDCD, true);
    tm.machine().service();
    EXPECT_EQ(reg(pc::kRegIir), pc::IIR_RDA);
    // Taking the byte removes the receive cause, which lets the next lower one show in the IIR.
    EXPECT_EQ(reg(pc::kRegData), 'x');
    EXPECT_EQ(reg(pc::kRegIir), pc::IIR_THRE);
    EXPECT_EQ(reg(pc::kRegIir), pc::IIR_MS);  // reading it cleared THRE
    // Reading the MSR returns the DCD change once and clears it, which also ends the modem status
    // interrupt; the second read shows levels only.
    EXPECT_EQ(reg(pc::kRegMsr), pc::MSR_CTS | pc::MSR_DSR | pc::MSR_DCD | pc::MSR_DDCD);
    EXPECT_EQ(reg(pc::kRegIir), pc::IIR_NONE);
    EXPECT_EQ(reg(pc::kRegMsr), pc::MSR_CTS | pc::MSR_DSR | pc::MSR_DCD);
}

TEST(UartModel, RingIndicatorTrailingEdge) {
    TestMachine tm;
    ScriptedLine& line = tm.attach_line(1);
    line.set_lines(pc::kLineRI, true);
    tm.machine().service();
    // The rising edge sets the RI level but not TERI; only the fall back to inactive below does.
    EXPECT_EQ(reg(pc::kRegMsr) & (pc::MSR_RI | pc::MSR_TERI), pc::MSR_RI);
    line.set_lines(pc::kLineRI, false);
    tm.machine().service();
    EXPECT_EQ(reg(pc::kRegMsr) & (pc::MSR_RI | pc::MSR_TERI), pc::MSR_TERI);
}

TEST(UartModel, Out2GatesTheIrqLine) {
    TestMachine tm;
    ScriptedLine& line = tm.attach_line(1);
    program(12);
    set_reg(pc::kRegIer, pc::IER_RDA);
    line.push("a");
    tm.machine().service();
    EXPECT_FALSE(tm.uart(1).irq_level());
    // 0x10 is the request bit of IRQ4. The UART has a byte waiting, but with OUT2 off nothing
    // reaches the PIC.
    EXPECT_EQ(tm.pic().requests() & 0x10, 0);
    set_reg(pc::kRegMcr, pc::MCR_OUT2);
    EXPECT_TRUE(tm.uart(1).irq_level());
    EXPECT_EQ(tm.pic().requests() & 0x10, 0x10);  // masked, but latched
    (void)reg(pc::kRegData);
    EXPECT_FALSE(tm.uart(1).irq_level());
}

TEST(UartModel, DtrAndRtsReachTheLine) {
    TestMachine tm;
    ScriptedLine& line = tm.attach_line(1);
    set_reg(pc::kRegMcr, pc::MCR_DTR | pc::MCR_RTS | pc::MCR_OUT2);
    EXPECT_TRUE(line.dtr());
    EXPECT_TRUE(line.rts());
    set_reg(pc::kRegMcr, pc::MCR_RTS | pc::MCR_OUT2);
    EXPECT_FALSE(line.dtr());
    EXPECT_TRUE(line.rts());
}

TEST(UartModel, LoopbackStaysInsideTheUart) {
    TestMachine tm;
    ScriptedLine& line = tm.attach_line(1);
    program(1);
    set_reg(pc::kRegMcr, pc::MCR_LOOP | pc::MCR_DTR | pc::MCR_OUT1);
    EXPECT_FALSE(line.dtr());
    // Loopback feeds the modem outputs back as inputs: DTR appears as DSR and OUT1 as RI. RTS and
    // OUT2 are off, so CTS and DCD stay clear.
    EXPECT_EQ(reg(pc::kRegMsr) & 0xF0, pc::MSR_DSR | pc::MSR_RI);
    set_reg(pc::kRegData, 0x5A);
    ASSERT_TRUE(tm.run_until([] { return (reg(pc::kRegLsr) & pc::LSR_DR) != 0; }, 10));
    EXPECT_EQ(reg(pc::kRegData), 0x5A);
    EXPECT_EQ(line.from_uart(), "");
}

TEST(UartModel, TakesFromTheLineOnlyWhenTheReceiveBufferIsFree) {
    TestMachine tm;
    ScriptedLine& line = tm.attach_line(1);
    program(1);
    line.push("abc");
    tm.clock().advance(1000);
    tm.machine().service();
    // A full second passes, yet only one byte is taken: the others stay with the line, so a slow
    // reader causes no overrun.
    EXPECT_EQ(line.pending(), 2u);
    EXPECT_EQ(reg(pc::kRegData), 'a');
    ASSERT_TRUE(tm.run_until([] { return (reg(pc::kRegLsr) & pc::LSR_DR) != 0; }, 10));
    EXPECT_EQ(reg(pc::kRegData), 'b');
    EXPECT_EQ(line.pending(), 1u);
    EXPECT_EQ(reg(pc::kRegLsr) & pc::LSR_OE, 0);
}

TEST(UartModel, RecordsRegisterWrites) {
    TestMachine tm;
    tm.attach_line(1);
    tm.uart(1).record_writes(true);
    program(48);
    const auto& w = tm.uart(1).writes();
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[1].offset, pc::kRegData);
    EXPECT_EQ(w[1].value, 0x30);
    EXPECT_TRUE(w[1].dlab);
    // w[0] is the write that sets DLAB, so it is recorded with DLAB still clear; w[1], the low
    // divisor byte 48 (0x30), is the first one made with it set.
    EXPECT_FALSE(w[0].dlab);  // the state each write was made in
    EXPECT_EQ(w[3].value, 0x03);
}

}  // namespace
