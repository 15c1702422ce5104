// The modem dialogue over a scripted line: forced line breaks, the
// response collector, connect-rate detection and the timed byte operations.
#include "console/modem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/tables.h"
#include "platform/conio.h"
#include "platform/pc/console.h"
#include "platform/ports.h"
#include "serial/com.h"
#include "support/host_port.h"

namespace {

using kvtest::HostPort;

// Everything queued has left the UART.
void settle(HostPort& h) {
    com_drain(h.port);
    // The condition is never true, so this just lets the full 50 ms of machine time go by after
    // the drain.
    h.tm.run_until([] { return false; }, 50);
}

TEST(ModemSend, ForcedLineBreakAfterEvery83rdCharacter) {
    const std::string crlf = "\r\n";
    struct Case {
        std::string text;
        std::string sent;
    } cases[] = {
        {"", ""},
        {std::string(82, 'a'), std::string(82, 'a')},
        {std::string(83, 'a'), std::string(83, 'a') + crlf},
        {std::string(81, 'a') + crlf, std::string(81, 'a') + crlf + crlf},
        {std::string(200, 'b'),
         std::string(83, 'b') + crlf + std::string(83, 'b') + crlf + std::string(34, 'b')},
        {std::string(166, 'c'), std::string(83, 'c') + crlf + std::string(83, 'c') + crlf},
    };
    for (const Case& c : cases) {
        HostPort h(38400);
        modem_send(c.text.c_str(), 1000);
        settle(h);
        EXPECT_EQ(h.line.from_uart(), c.sent) << c.text.size();
    }
}

std::string without_line_ends(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c != '\r' && c != '\n')
            out.push_back(c);
    }
    return out;
}

TEST(ModemSend, NeverDropsATextCharacterWhenTheRingIsFull) {
    std::string text;
    // Runs through 90 printable characters from '!' to 'z'. None is a CR or LF, so stripping line
    // ends from the result removes only the forced breaks.
    for (int i = 0; i < 5000; ++i)
        text.push_back(static_cast<char>('!' + i % 90));
    // With little or no time to wait, a forced break may be lost when the ring is full, which is
    // why this loop compares the text alone.
    for (int32_t timeout_ms : {0, 10, 1000}) {
        HostPort h(1200);
        modem_send(text.c_str(), timeout_ms);
        settle(h);
        EXPECT_EQ(without_line_ends(h.line.from_uart()), text) << timeout_ms;
    }
    // With time to spare no forced break is lost either.
    HostPort h(1200);
    modem_send(text.c_str(), 1000);
    settle(h);
    // 5000 characters contain 60 full runs of 83, so 120 bytes of line ends are added and 5120
    // arrive.
    EXPECT_EQ(h.line.from_uart().size(), text.size() + 2 * (text.size() / 83));
}

TEST(ModemSendPaced, OneCharacterEvery50ms) {
    HostPort h(2400);
    modem_send_paced("ATZ\r", 1000);
    settle(h);
    ASSERT_EQ(h.line.from_uart(), "ATZ\r");
    const auto& t = h.line.transcript();
    // Starts at 1 because each character is timed against the one before it.
    for (size_t i = 1; i < t.size(); ++i) {
        EXPECT_GE(t[i].at_ms - t[i - 1].at_ms, 50);
        EXPECT_LT(t[i].at_ms - t[i - 1].at_ms, 70);
    }
}

TEST(ModemEscape, GuardTimesAroundThreePluses) {
    HostPort h(2400);
    int64_t start = h.tm.now_ms();
    modem_escape();
    int64_t end = h.tm.now_ms();
    ASSERT_EQ(h.line.from_uart(), "+++");
    const auto& t = h.line.transcript();
    // At least one second of silence comes before the first plus and two after the last. The upper
    // limit leaves less than 300 ms for the three characters and any delay.
    EXPECT_GE(t.front().at_ms - start, 1000);
    EXPECT_GE(end - t.back().at_ms, 2000);
    EXPECT_LT(end - start, 3300);
}

// The collector's result for bytes the modem sends (with pauses).
std::string collect(HostPort&, int32_t timeout_ms) {
    // The collector leaves its text in the shared call state. Returning it as a std::string copies
    // it, so a later collection does not change an earlier result.
    modem_read_response(timeout_ms);
    return call_state.response;
}

TEST(ModemReadResponse, CollectsWithoutLineEnds) {
    struct Case {
        std::vector<std::string> parts;  // sent with 150 ms between parts
        // Line ends are dropped, so an echoed command runs straight into the answer, as in "ATOK".
        // A pause ends the collection only once a line end has been seen: "AT", "Z" is joined over
        // 150 ms, but "CONNECT 2400" comes too late after "ATA".
        std::string response;
    } cases[] = {
        {{"\r\nRING\r\n"}, "RING"},
        {{"ATA\r\r\nCONNECT 2400\r\n"}, "ATACONNECT 2400"},
        {{"AT\r\r\nOK\r\n"}, "ATOK"},
        {{"ATA\r\r\n", "CONNECT 2400\r\n"}, "ATA"},  // 150 ms after the line end
        {{"AT", "Z", "\r\n"}, "ATZ"},                // gaps before a line end are fine
        {{}, ""},
    };
    for (const Case& c : cases) {
        HostPort h;
        for (const std::string& part : c.parts)
            h.line.send(part).wait(150);
        EXPECT_EQ(collect(h, 1000), c.response);
    }
}

TEST(ModemReadResponse, HundredMillisecondRuleAfterTheFirstLineEnd) {
    // The two gaps lie on either side of 100 ms: after 60 the second text still belongs to the
    // response, after 140 it does not, although the time-out is 5 seconds.
    for (int gap_ms : {60, 140}) {
        HostPort h;
        h.line.send("OK\r").wait(gap_ms).send("MORE\r");
        EXPECT_EQ(collect(h, 5000), gap_ms < 100 ? "OKMORE" : "OK") << gap_ms;
    }
    // The caller's time-out bounds the wait before the first line end.
    HostPort h;
    h.line.wait(800).send("LATE\r\n");
    // The text comes after 800 ms, so waiting 500 finds nothing. The second call begins with about
    // 300 ms to go and receives it whole.
    EXPECT_EQ(collect(h, 500), "");
    EXPECT_EQ(collect(h, 1000), "LATE");
}

TEST(ModemReadResponse, StopsAt127Bytes) {
    HostPort h(38400);
    std::string data(200, 'x');
    // Index 126 is the 127th byte, the last one the collector takes, and index 127 is the first it
    // must leave alone.
    data[126] = 'L';
    data[127] = 'N';
    h.line.push(data);
    // Lets all 200 bytes arrive first, so that the count of 127 and not a pause in the data ends
    // the collection.
    h.tm.run_until([&] { return h.line.pending() == 0; }, 1000);
    std::string got = collect(h, 1000);
    EXPECT_EQ(got.size(), 127u);
    EXPECT_EQ(got.back(), 'L');
    // The 128th byte is still waiting in the port's input, so a full response does not swallow
    // what follows it.
    EXPECT_EQ(com_get(h.port), 'N');
}

TEST(ModemReadResponse, TimesOutWithTheCallersTimeOut) {
    HostPort h;
    int64_t start = h.tm.now_ms();
    EXPECT_EQ(collect(h, 1000), "");
    int64_t took = h.tm.now_ms() - start;
    EXPECT_GE(took, 1000);
    EXPECT_LE(took, 1070);
}

TEST(DetectConnectRate, FollowsTheTable) {
    struct Case {
        const char* response;
        int32_t baud_rate;
        bool locked;
        int32_t connect_rate;  // 0: unchanged (left at -1)
        // The divisor is 115200 divided by the rate: 48 for 2400, 3 for 38400, 384 for 300.
        uint16_t divisor;      // the UART's divisor afterwards
    } cases[] = {
        {"CONNECT 38400", 2400, false, 38400, 3},    {"CONNECT 12000", 2400, false, 1200, 96},
        {"CONNECT 9600/ARQ", 2400, false, 9600, 12}, {"ATACONNECT 2400", 9600, false, 2400, 48},
        {"CONNECT 2400", 2400, false, 2400, 48},  // not reprogrammed
        {"CONNECT", 2400, false, 300, 384},          {"CONNECT 57600", 2400, false, 0, 48},
        {"CONNECT 300", 2400, false, 0, 48},         {"CONNECTED", 2400, false, 0, 48},
        {"NO CARRIER", 2400, false, 0, 48},          {"CONNECT 9600", 2400, true, 0, 48},
    };
    for (const Case& c : cases) {
        HostPort h(c.baud_rate == 9600 ? 9600 : 2400);
        host_config.baud_rate = c.baud_rate;
        host_config.baud_locked = c.locked ? 1 : 0;
        call_state.connect_rate = -1;
        strcpy(call_state.response, c.response);
        // Recording starts after the port has been opened, so only writes made by the detection
        // itself are counted.
        h.tm.uart(1).record_writes(true);
        detect_connect_rate();
        EXPECT_EQ(call_state.connect_rate, c.connect_rate != 0 ? c.connect_rate : -1) << c.response;
        EXPECT_EQ(h.tm.uart(1).divisor(), c.divisor) << c.response;
        bool reprogrammed = !h.tm.uart(1).writes().empty();
        // The UART is written only when a rate was recognised and differs from the configured one;
        // "CONNECT 2400" at 2400 sets connect_rate but leaves the chip untouched.
        EXPECT_EQ(reprogrammed, c.connect_rate != 0 && c.connect_rate != c.baud_rate) << c.response;
    }
}

TEST(DetectConnectRate, DebugLines) {
    HostPort h;
    std::string printed;
    pc::console().echo = [&](std::string_view text) { printed += text; };
    host_config.debug = 1;
    host_config.baud_locked = 1;
    host_config.baud_rate = 19200;
    strcpy(call_state.response, "CONNECT 2400");
    detect_connect_rate();
    // With the rate locked, the second line reports the configured 19200 and not the 2400 in the
    // response.
    EXPECT_EQ(printed, "Modem Connect Response :CONNECT 2400\nBaud rate locked at 19200\n");
    host_config.debug = 0;
    printed.clear();
    detect_connect_rate();
    EXPECT_EQ(printed, "");
}

TEST(ComReadTimed, WaitingByteEvenWithZeroTimeOutElseMinusOneAfterTheDeadline) {
    HostPort h;
    h.line.push("q");
    // Gives the pushed byte time to arrive, since the read below does not wait at all.
    h.tm.run_until([] { return false; }, 10);
    EXPECT_EQ(com_read_timed(0), 'q');
    int64_t start = h.tm.now_ms();
    EXPECT_EQ(com_read_timed(300), -1);
    EXPECT_GE(h.tm.now_ms() - start, 300);
    int16_t error = 7;
    h.line.push("\xFF");
    // A received 0xFF comes back as 255 and so cannot be mistaken for the -1 that means no byte.
    // The error value starts at 7 to show that success clears it.
    EXPECT_EQ(com_get_wait(100, &error), 255);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(com_get_wait(100, nullptr), -1);
}

TEST(ComFlushInput, ReturnsOnlyAfterAQuietSecond) {
    HostPort h;
    for (int i = 0; i < 6; ++i)
        h.line.send("n").wait(500);
    int64_t start = h.tm.now_ms();
    com_flush_input(h.port);
    int64_t last = h.line.transcript().back().at_ms;
    // The sixth byte is sent five gaps of 500 ms after the first. Each gap is shorter than the
    // quiet second, so the flush has to go on through all of them.
    EXPECT_GE(last - start, 2500);
    EXPECT_GE(h.tm.now_ms() - last, 1000);
    EXPECT_LT(h.tm.now_ms() - last, 1100);
    EXPECT_EQ(com_get(h.port), -1);
}

TEST(ComFlushInput, NeverReturnsWhileBytesKeepComing) {
    // Declared before the port so that it outlives the script that uses it.
    std::function<void(kvtest::ScriptedLine&)> again = [&](kvtest::ScriptedLine& l) {
        // Each run sends a byte, waits half a second and schedules itself again, so the line is
        // never quiet for the full second that the flush needs.
        l.send("n").wait(500).then(again);
    };
    HostPort h;
    h.line.then(again);
    EXPECT_FALSE(h.tm.run_within(30000, [&] { com_flush_input(h.port); }));
    // The machine still serves the port after the abandoned wait.
    EXPECT_EQ(com_read_timed(1000), 'n');
}

TEST(ComPutTimed, RefusedUntilTheDeadlineGivesZero) {
    HostPort h;
    outportb(0x21, inportb(0x21) | 0x10);  // the handler cannot drain the ring
    // Fills the ring until com_put refuses a character, so the timed call below begins with no
    // room.
    while (com_put('x', h.port) == 0) {
    }
    int64_t start = h.tm.now_ms();
    EXPECT_EQ(com_put_timed('y', h.port, 200), 0);
    EXPECT_GE(h.tm.now_ms() - start, 200);
    // Clears only the bit set above and leaves the other interrupt masks as they were; the ring
    // can drain again.
    outportb(0x21, static_cast<uint8_t>(inportb(0x21) & ~0x10));
    EXPECT_EQ(com_put_timed('y', h.port, 200), 1);
    // Here 0 is the result with the ring draining, where com_put_timed gives 1, so the two return
    // values must not be tested alike.
    EXPECT_EQ(com_put_wait('z'), 0);
}

}  // namespace
