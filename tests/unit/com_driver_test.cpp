// The serial driver through the register model: line set-up, the rings, the
// transmit path, the handler, open/close and the probe.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/tables.h"
#include "platform/ports.h"
#include "serial/com.h"
#include "support/host_port.h"

namespace {

using kvtest::HostPort;
using kvtest::TestMachine;
using Write = pc::Uart8250::RegisterWrite;

// These tests run the com_ functions against an emulated machine and check what reaches the
// registers, the rings and the far end of the line. Most use a HostPort, which supplies the
// machine, the scripted line and an open port; the open, probe and fake-UART tests build their own
// machine because they need it in a particular state before com_open. Passing run_until a
// condition that is never true simply lets the given milliseconds go by, so that the interrupt
// handler can work. A recorded register write holds its offset, its value and the divisor latch
// state.
std::vector<Write> set_line_writes(HostPort& h, int32_t rate) {
    pc::Uart8250& uart = h.tm.uart(1);
    uart.clear_writes();
    uart.record_writes(true);
    com_set_line(h.port, rate, 'N', 8, 1);
    uart.record_writes(false);
    return uart.writes();
}

// A failed size assertion returns from this helper before the loop, so neither list is indexed
// past its end; the calling test still carries on. The dlab flag has to be compared as well,
// because offsets 0 and 1 address the divisor when the latch is open and data or interrupt enable
// when it is closed.
void expect_writes(const std::vector<Write>& got, const std::vector<Write>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].offset, want[i].offset) << "write " << i;
        EXPECT_EQ(got[i].value, want[i].value) << "write " << i;
        EXPECT_EQ(got[i].dlab, want[i].dlab) << "write " << i;
    }
}

TEST(ComSetLine, WritesDivisorFormatModemControlAndEnable) {
    for (bool isdn : {false, true}) {
        HostPort h(2400, isdn);
        uint8_t mcr = isdn ? 0x0A : 0x0B;
        // Interrupts go off first and receive interrupts come back last, so the handler cannot run
        // on a half-programmed line. 0x80 opens the divisor latch, 0x30 is 48 = 115200 / 2400, and
        // 0x03 means 8N1. The flag is the latch state before the write: the 0x00 that closes the
        // latch is still recorded with true.
        expect_writes(set_line_writes(h, 2400), {{1, 0x00, false},
                                                 {3, 0x80, false},
                                                 {0, 0x30, true},
                                                 {1, 0x00, true},
                                                 {3, 0x00, true},
                                                 {3, 0x03, false},
                                                 {4, mcr, false},
                                                 {1, 0x01, false}});
        EXPECT_EQ(h.tm.uart(1).mcr(), mcr);
        // The two modem-control values differ only in bit 0, which is DTR, so an ISDN port leaves
        // it down.
        EXPECT_EQ(h.line.dtr(), !isdn);
    }
}

// The divisor is 115200 / rate. At 300 baud it is 384, which no longer fits one byte and so
// exercises the high half of the latch too.
TEST(ComSetLine, DivisorsAndFormats) {
    HostPort h;
    struct Case {
        int32_t rate;
        uint16_t divisor;
    } cases[] = {{38400, 3}, {19200, 6}, {14400, 8}, {9600, 12}, {7200, 16},
                 {4800, 24}, {2400, 48}, {1200, 96}, {300, 384}};
    for (const Case& c : cases) {
        com_set_line(h.port, c.rate, 'N', 8, 1);
        EXPECT_EQ(h.tm.uart(1).divisor(), c.divisor) << c.rate;
        EXPECT_EQ(h.line.rate(), 115200 / c.divisor);
    }
    // The low two bits hold data bits minus 5, bit 2 the second stop bit, bit 3 parity on and bit
    // 4 even parity. 'E', 7, 1 is therefore 0x02 + 0x18 = 0x1A. Values outside the known set fall
    // back: parity 'x' gives none, 3 stop bits give one, and 9 data bits give the code for 5.
    struct Format {
        char parity;
        int16_t data_bits;
        int16_t stop_bits;
        uint8_t lcr;
    } formats[] = {{'N', 8, 1, 0x03}, {'E', 7, 1, 0x1A}, {'O', 7, 2, 0x0E},
                   {'x', 6, 3, 0x01}, {'N', 5, 1, 0x00}, {'N', 9, 1, 0x00}};
    for (const Format& f : formats) {
        com_set_line(h.port, 2400, f.parity, f.data_bits, f.stop_bits);
        EXPECT_EQ(h.tm.uart(1).lcr(), f.lcr) << f.parity << f.data_bits << f.stop_bits;
    }
    com_set_line(h.port, 0, 'N', 8, 1);  // no usable divisor: the fastest
    EXPECT_EQ(h.tm.uart(1).divisor(), 1);
}

// The ring holds 1023 bytes and a full ring drops the newcomer, not the oldest. Of 1030 bytes,
// numbers 0 to 1022 stay and the last seven are lost. Taking one makes room for exactly the "z",
// so 1022 old bytes and the "z" come out.
TEST(ComRing, KeepsThe1023rdAndDropsThe1024thUntilOneIsTaken) {
    HostPort h(38400);
    std::string data;
    // Neighbouring values differ by 7, so a lost or swapped byte shows up in the comparison.
    for (int i = 0; i < 1030; ++i)
        data.push_back(static_cast<char>(i * 7));
    h.line.push(data);
    ASSERT_TRUE(h.tm.run_until([&] { return h.line.pending() == 0; }, 2000));
    h.tm.run_until([] { return false; }, 10);
    // The cast matters where char is signed: com_get returns 0 to 255 for data and keeps -1 for an
    // empty ring.
    EXPECT_EQ(com_get(h.port), static_cast<uint8_t>(data[0]));
    h.line.push("z");
    h.tm.run_until([] { return false; }, 10);
    std::string got;
    for (int c; (c = com_get(h.port)) >= 0;)
        got.push_back(static_cast<char>(c));
    EXPECT_EQ(got, data.substr(1, 1022) + "z");
}

// Data byte 0xFF must not be mistaken for the -1 that means empty, as it would be if the result
// were narrowed to a signed byte.
TEST(ComRing, ByteFFIs255) {
    HostPort h;
    h.line.push("\xFF");
    h.tm.run_until([] { return false; }, 10);
    EXPECT_EQ(com_get(h.port), 255);
    EXPECT_EQ(com_get(h.port), -1);
}

TEST(ComPut, IdlePortGoesStraightToTheUartAndTheInterruptSwitchesItselfOff) {
    HostPort h;
    pc::Uart8250& uart = h.tm.uart(1);
    uart.record_writes(true);
    EXPECT_EQ(com_put('A', h.port), 0);
    uart.record_writes(false);
    // The byte bypasses the ring, then 0x03 adds the transmit interrupt to the receive one. The
    // handler finds nothing queued and writes 0x01, without which an idle transmitter would keep
    // its interrupt enabled.
    expect_writes(uart.writes(), {{0, 'A', false}, {1, 0x03, false}, {1, 0x01, false}});
    EXPECT_EQ(h.port->tx_head, h.port->tx_tail);
    h.tm.run_until([&] { return !h.line.from_uart().empty(); }, 10);
    EXPECT_EQ(h.line.from_uart(), "A");
}

// Byte 0 goes directly to the UART and bytes 1 to 1023 fill the ring, so the next one gets -1.
// Unmasking lets the handler free a slot, and the total sent is 1 + 1023 + 1 = 1025.
TEST(ComPut, WithTheHandlerHeldOffOneDirect1023QueuedThenRefused) {
    HostPort h;
    outportb(0x21, inportb(0x21) | 0x10);  // IRQ4 masked: the handler cannot run
    EXPECT_EQ(com_put(0, h.port), 0);
    EXPECT_EQ(h.port->tx_head, h.port->tx_tail);
    for (int i = 1; i <= 1023; ++i)
        ASSERT_EQ(com_put(static_cast<uint8_t>(i), h.port), 0) << i;
    EXPECT_EQ(com_put(0xEE, h.port), -1);
    // The UART has time to finish its byte here, but with IRQ4 masked nothing refills it from the
    // ring, so the ring stays full.
    h.tm.run_until([] { return false; }, 100);
    EXPECT_EQ(com_put(0xEE, h.port), -1);
    outportb(0x21, static_cast<uint8_t>(inportb(0x21) & ~0x10));
    EXPECT_EQ(com_put(0xEE, h.port), 0);
    com_drain(h.port);
    ASSERT_TRUE(h.tm.run_until([&] { return h.line.from_uart().size() == 1025; }, 5000));
    std::string want;
    for (int i = 0; i <= 1023; ++i)
        want.push_back(static_cast<char>(i));
    want.push_back('\xEE');
    EXPECT_EQ(h.line.from_uart(), want);
}

TEST(ComCarrierAndRing, ReportThePresentState) {
    HostPort h;
    EXPECT_EQ(com_carrier(h.port), 0);
    EXPECT_EQ(com_ring(h.port), 0);
    h.line.set_lines(pc::kLineDCD | pc::kLineRI, true);
    EXPECT_EQ(com_carrier(h.port), 1);
    EXPECT_EQ(com_ring(h.port), 1);
    // The second call shows that com_ring reports the level of the line and does not use up a
    // one-time change.
    EXPECT_EQ(com_ring(h.port), 1);
    h.line.set_lines(pc::kLineRI, false);
    EXPECT_EQ(com_ring(h.port), 0);
}

// Only the addresses of these two handlers matter; they are compared with the vectors after
// com_close.
void sentinel_isr() {}
void sentinel_break() {}

// Vector 0x0B is IRQ3, hence mask bit 0x08. The mask is read before com_open so that the final
// comparison covers all eight bits, not just the one the driver changes.
TEST(ComOpenClose, VectorsAndMaskRestoredExactly) {
    TestMachine tm;
    tm.attach_line(2);
    setvect(0x0B, sentinel_isr);
    setvect(0x23, sentinel_break);
    uint8_t mask = inportb(0x21);
    SerialPort* port = com_open(0x2F8, 0x0B);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(active_port, port);
    EXPECT_EQ(port->pic_mask, 0x08);
    EXPECT_EQ(getvect(0x0B), &com_isr);
    EXPECT_EQ(getvect(0x23), &com_break_hook);
    EXPECT_EQ(inportb(0x21), mask & ~0x08);
    // Setting the line makes modem control and interrupt enable non-zero, so the zeros checked
    // below must come from com_close.
    com_set_line(port, 9600, 'N', 8, 1);
    com_close(port);
    EXPECT_EQ(getvect(0x0B), &sentinel_isr);
    EXPECT_EQ(getvect(0x23), &sentinel_break);
    EXPECT_EQ(inportb(0x21), mask);
    EXPECT_EQ(tm.uart(2).mcr(), 0x00);
    EXPECT_EQ(tm.uart(2).ier(), 0x00);
}

TEST(ComProbe, FailsOnASlotWithNoLine) {
    struct Case {
        int16_t com;
        uint16_t base;
        uint16_t vector;
    } cases[] = {{1, 0x3F8, 0x0C}, {2, 0x2F8, 0x0B}, {3, 0x3E8, 0x0C}, {4, 0x2E8, 0x0B}};
    for (const Case& c : cases) {
        TestMachine tm;
        // com_probe takes no argument, so the port number in its message has to be set here. The
        // text is cleared as well, so that one left by the previous case cannot satisfy the check.
        host_config.com_port = c.com;
        call_state.error_text[0] = '\0';
        SerialPort* port = com_open(c.base, c.vector);
        EXPECT_EQ(com_probe(), 1);
        EXPECT_EQ(std::string(call_state.error_text),
                  "Failed to open COM" + std::to_string(c.com) + "\n");
        com_close(port);
        tm.attach_line(c.com);
        port = com_open(c.base, c.vector);
        EXPECT_EQ(com_probe(), 0) << c.com;
        com_close(port);
    }
}

TEST(ComProbe, FailsWhenEitherTestByteDoesNotReadBack) {
    // A scratch register with one bit stuck: 0xA5 survives bit 7 stuck at
    // one, 0x5A does not; with bit 0 stuck at zero it is the other way round.
    for (uint8_t stuck_or : {uint8_t{0x80}, uint8_t{0x00}}) {
        pc::Machine m(std::make_unique<pc::VirtualClock>());
        pc::install(&m);
        uint8_t scratch = 0;
        uint8_t stuck_and = stuck_or != 0 ? 0xFF : 0xFE;
        m.map_ports(
            0x3F8, 8, [&](uint16_t) { return scratch; },
            [&](uint16_t port, uint8_t v) {
                // Only the scratch register at base + 7 stores anything. With bit 7 stuck at one,
                // 0x5A reads back as 0xDA; with bit 0 stuck at zero, 0xA5 reads back as 0xA4.
                if (port == 0x3FF)
                    scratch = static_cast<uint8_t>((v | stuck_or) & stuck_and);
            });
        host_config.com_port = 1;
        SerialPort* port = com_open(0x3F8, 0x0C);
        EXPECT_EQ(com_probe(), 1) << int(stuck_or);
        EXPECT_STREQ(call_state.error_text, "Failed to open COM1\n");
        com_close(port);
        pc::install(nullptr);
    }
}

// The handler has to clear causes the driver does not enable itself. If one stayed pending, the
// UART would hold its interrupt line up; the received byte must still arrive alongside them.
TEST(ComIsr, ServesStatusInterruptsItNeverAskedFor) {
    HostPort h;
    outportb(0x3F9, 0x0D);  // received data, line status and modem status
    h.line.set_lines(pc::kLineDCD, true);
    h.line.push("k");
    uint64_t delivered = h.tm.machine().interrupts_delivered();
    h.tm.run_until([] { return false; }, 20);
    EXPECT_GT(h.tm.machine().interrupts_delivered(), delivered);
    EXPECT_EQ(h.tm.pic().in_service(), 0);
    EXPECT_FALSE(h.tm.uart(1).irq_level());
    EXPECT_EQ(com_get(h.port), 'k');
    EXPECT_EQ(com_carrier(h.port), 1);
}

// A UART with its FIFO on reports identifications with the top bits set.
struct FifoUart : base::Device {
    // Every port read is logged in order, so a test can prove which registers the handler left
    // alone.
    std::vector<uint16_t> reads;
    uint8_t iir = 0xC1;
};

// 0xC1 has bit 0 set, meaning nothing is pending, while 0xC4 is received data with the FIFO bits
// added. The handler matches neither to a cause it serves: it reads the identification once, takes
// no data and still acknowledges the controller.
TEST(ComIsr, FifoIdentificationEndsTheHandlerWithEoi) {
    for (uint8_t iir : {uint8_t{0xC1}, uint8_t{0xC4}}) {
        pc::Machine m(std::make_unique<pc::VirtualClock>());
        pc::install(&m);
        pc::Pic8259* pic = &m.pic();
        FifoUart* fake = m.add(std::make_unique<FifoUart>());
        fake->iir = iir;
        m.map_ports(
            0x3F8, 8,
            [fake](uint16_t port) {
                fake->reads.push_back(port);
                return port == 0x3FA ? fake->iir : uint8_t{0};
            },
            nullptr);
        SerialPort* port = com_open(0x3F8, 0x0C);
        // The fake raises no interrupt of its own, so the request is put on IRQ4 by hand and
        // m.service() delivers it.
        pic->set_irq(4, 1, true);
        uint64_t eois = pic->eoi_count();
        m.service();
        EXPECT_EQ(fake->reads, std::vector<uint16_t>{0x3FA}) << int(iir);
        EXPECT_EQ(pic->eoi_count(), eois + 1);
        EXPECT_EQ(pic->in_service(), 0);
        EXPECT_EQ(port->rx_head, port->rx_tail);
        com_close(port);
        pc::install(nullptr);
    }
}

}  // namespace
