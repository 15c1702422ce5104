// Lending the port to a child program, and the two ways of hanging up.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/tables.h"
#include "platform/ports.h"
#include "serial/com.h"
#include "support/host_port.h"

namespace {

using kvtest::HostPort;

// These tests check that a suspended port gives its vectors back and can be taken up again, and
// that hang_up ends a call by dropping DTR or by a modem command. The order is open, set the line,
// suspend, resume, then set the line again before receiving. Results are read from the vectors,
// the ring indexes, the bytes sent and the emulated clock. The two empty handlers stand for
// whatever owned the vectors before the driver.
void before_isr() {}
void before_break() {}

// Once resumed, com_close still restores the handlers found by com_open, although resume installed
// itself over a null vector. The saved vectors must therefore come from the open and not be taken
// again on resume.
TEST(ComSuspend, RestoresTheVectorsAndResumeReinstallsWithEmptyRings) {
    kvtest::TestMachine tm;
    kvtest::ScriptedLine& line = tm.attach_line(1);
    setvect(0x0C, before_isr);
    setvect(0x23, before_break);
    SerialPort* port = com_open(0x3F8, 0x0C);
    call_state.port = port;
    com_set_line(port, 2400, 'N', 8, 1);
    line.push("unread");
    tm.run_until([] { return false; }, 50);
    // Unread bytes must really be waiting, or the empty ring after com_suspend would prove
    // nothing.
    ASSERT_NE(port->rx_head, port->rx_tail);

    com_suspend(port);
    EXPECT_EQ(getvect(0x0C), &before_isr);
    EXPECT_EQ(getvect(0x23), &before_break);
    EXPECT_EQ(port->rx_head, port->rx_tail);
    // The UART, the mask and the modem-control lines stay as they were.
    EXPECT_EQ(tm.uart(1).mcr(), 0x0B);
    // A clear bit 4 means IRQ4 is still enabled at the controller.
    EXPECT_EQ(inportb(0x21) & 0x10, 0);
    // Whatever the child leaves on the vectors is overwritten by resume.
    // A byte that reaches the UART meanwhile is discarded by the line set-up.
    setvect(0x0C, nullptr);
    line.push("d");
    tm.run_until([] { return false; }, 50);

    com_resume(port);
    EXPECT_EQ(getvect(0x0C), &com_isr);
    EXPECT_EQ(getvect(0x23), &com_break_hook);
    EXPECT_EQ(port->rx_head, 0);
    EXPECT_EQ(port->rx_tail, 0);
    EXPECT_EQ(port->tx_head, 0);
    EXPECT_EQ(port->tx_tail, 0);
    EXPECT_EQ(com_get(port), -1);

    com_set_line(port, 2400, 'N', 8, 1);
    line.push("after");
    tm.run_until([] { return false; }, 50);
    std::string got;
    for (int c; (c = com_get(port)) >= 0;)
        got.push_back(static_cast<char>(c));
    // The "d" that arrived during the suspension must not appear in front of this text.
    EXPECT_EQ(got, "after");

    com_close(port);
    EXPECT_EQ(getvect(0x0C), &before_isr);
    EXPECT_EQ(getvect(0x23), &before_break);
    call_state.port = nullptr;
}

// At 300 baud a character takes about 33 ms, so six quick puts leave most of the word in the ring.
// com_suspend has to wait for the ring to empty before the handler goes, since nothing would feed
// the UART afterwards.
TEST(ComSuspend, QueuedBytesAreHandedToTheUartFirst) {
    HostPort h(300);
    for (char c : std::string("queued"))
        ASSERT_EQ(com_put(static_cast<uint8_t>(c), h.port), 0);
    ASSERT_NE(h.port->tx_head, h.port->tx_tail);
    com_suspend(h.port);
    EXPECT_EQ(h.port->tx_head, h.port->tx_tail);
    // The last byte may still be in the UART; it leaves on its own.
    h.tm.run_until([] { return false; }, 200);
    EXPECT_EQ(h.line.from_uart(), "queued");
    com_resume(h.port);
}

// The whole call takes about four seconds, of which DTR is down for two. An ISDN port takes just
// as long, but its DTR is down at the end as well.
TEST(HangUp, DtrDropForTwoSecondsThenBackOnOrOffInIsdn) {
    for (bool isdn : {false, true}) {
        HostPort h(2400, isdn);
        int64_t start = h.tm.now_ms();
        hang_up(h.port);
        int64_t took = h.tm.now_ms() - start;
        EXPECT_GE(took, 4000);
        EXPECT_LT(took, 4200);
        EXPECT_EQ(h.tm.uart(1).mcr(), isdn ? 0x0A : 0x0B);
        const auto& changes = h.line.dtr_changes();
        if (isdn) {
            EXPECT_FALSE(h.line.dtr());
        } else {
            // Raised by com_set_line, dropped for two seconds, raised again.
            ASSERT_EQ(changes.size(), 3u);
            EXPECT_FALSE(changes[1].second);
            EXPECT_TRUE(changes[2].second);
            EXPECT_GE(changes[2].first - changes[1].first, 2000);
            EXPECT_LT(changes[2].first - changes[1].first, 2100);
        }
    }
}

// A defined hangup string selects the modem command instead of the DTR drop. An empty response
// makes hang_up repeat the escape and the command; any text there, even set beforehand, stops it
// after the first round.
TEST(HangUp, ModemCommandTwiceAfterSilenceOnceAfterAnAnswer) {
    struct Case {
        const char* response;
        std::string sent;
    } cases[] = {{"", "+++ATH0\r+++ATH0\r"}, {"NO CARRIER", "+++ATH0\r"}};
    for (const Case& c : cases) {
        HostPort h;
        host_config.hangup_defined = 1;
        strcpy(host_config.hangup_string, "ATH0\r");
        strcpy(call_state.response, c.response);
        hang_up(h.port);
        h.tm.run_until([] { return false; }, 100);
        EXPECT_EQ(h.line.from_uart(), c.sent);
        EXPECT_EQ(h.tm.uart(1).mcr(), 0x0B);  // DTR untouched
    }
}

TEST(HangUp, HangupStringFillingItsFieldIsSentWhole) {
    HostPort h;
    host_config.hangup_defined = 1;
    // This leaves no terminator in the field, so the sender has to stop at the field's size. The
    // non-empty response below keeps it to one round.
    memset(host_config.hangup_string, 'H', sizeof host_config.hangup_string);
    strcpy(call_state.response, "x");
    hang_up(h.port);
    h.tm.run_until([] { return false; }, 100);
    EXPECT_EQ(h.line.from_uart(), "+++" + std::string(sizeof host_config.hangup_string, 'H'));
}

}  // namespace
