// Nothing is lost inside the emulation: a fast line's bytes reach the
// program complete and in order through the handler and the ring; the only
// drop is the ring's own, when the main line stops reading.
#include <gtest/gtest.h>

#include <string>

#include "console/modem.h"
#include "platform/ports.h"
#include "serial/com.h"
#include "support/host_port.h"

namespace {

using kvtest::HostPort;

std::string pattern(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (char& c : s) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return s;
}

TEST(ComThroughput, FastLineArrivesCompleteWhileTheMainLineReads) {
    for (int32_t rate : {38400, 115200}) {
        HostPort h(rate);
        std::string data = pattern(64 * 1024, static_cast<uint32_t>(rate));
        h.line.push(data);
        std::string got;
        ASSERT_TRUE(h.tm.run_within(60000, [&] {
            while (got.size() < data.size()) {
                int16_t c = com_get(h.port);
                if (c >= 0)
                    got.push_back(static_cast<char>(c));
                else
                    cpu_idle();
            }
        }));
        EXPECT_TRUE(got == data) << rate;
        // The line rate holds: 64 KiB take their ten bit times a byte.
        EXPECT_GE(h.tm.now_ms(), pc::VirtualClock::kDefaultStartMs +
                                     static_cast<int64_t>(data.size()) * 10000 / rate);
    }
}

TEST(ComThroughput, TimedReadsKeepUpAtTheirRate) {
    // One clock reading per byte, as a transfer's receive loop does it.
    for (int32_t rate : {9600, 38400, 115200}) {
        HostPort h(rate);
        std::string data = pattern(16 * 1024, 3);
        h.line.push(data);
        std::string got;
        for (int16_t c; (c = com_read_timed(1000)) >= 0;)
            got.push_back(static_cast<char>(c));
        EXPECT_EQ(got.size(), data.size()) << rate;
        EXPECT_TRUE(got == data) << rate;
    }
}

TEST(ComThroughput, CoarseServicingKeepsTheLineRateBothWays) {
    // A machine serviced only every few milliseconds (a real one that slept
    // in poll() a little longer than asked) still moves a stream at the
    // programmed rate: the UART catches up on the characters it would have
    // sent and received meanwhile.
    for (int64_t gap_ms : {1, 2, 4}) {
        HostPort h(115200);
        std::string data = pattern(11520, 13);  // a second of line time
        h.line.push(data);
        size_t queued = 0;
        std::string got;
        int64_t start = h.tm.now_ms();
        while ((got.size() < data.size() || h.line.from_uart().size() < data.size()) &&
               h.tm.now_ms() - start < 3000) {
            while (queued < data.size() && com_put(static_cast<uint8_t>(data[queued]), h.port) == 0)
                ++queued;
            for (int16_t c; (c = com_get(h.port)) >= 0;)
                got.push_back(static_cast<char>(c));
            h.tm.clock().advance(gap_ms);
            cpu_idle();
        }
        EXPECT_TRUE(got == data) << gap_ms;
        EXPECT_TRUE(h.line.from_uart() == data) << gap_ms;
        EXPECT_LT(h.tm.now_ms() - start, 1100) << gap_ms;
    }
}

TEST(ComThroughput, ReadingInBurstsLosesNothingWhileTheRingHoldsThePause) {
    HostPort h(38400);  // 3840 bytes a second: 200 ms fill 768 of 1023 slots
    std::string data = pattern(32 * 1024, 9);
    h.line.push(data);
    std::string got;
    while (got.size() < data.size() && h.tm.now_ms() < pc::VirtualClock::kDefaultStartMs + 60000) {
        h.tm.run_until([] { return false; }, 200);
        for (int16_t c; (c = com_get(h.port)) >= 0;)
            got.push_back(static_cast<char>(c));
    }
    EXPECT_TRUE(got == data);
}

TEST(ComThroughput, TheRingDropsOnlyWhenTheMainLineStopsReading) {
    HostPort h(38400);
    std::string data = pattern(4000, 5);
    h.line.push(data);
    // The line is never held up: the handler keeps taking bytes.
    ASSERT_TRUE(h.tm.run_until([&] { return h.line.pending() == 0; }, 5000));
    std::string got;
    for (int16_t c; (c = com_get(h.port)) >= 0;)
        got.push_back(static_cast<char>(c));
    EXPECT_EQ(got, data.substr(0, 1023));
}

TEST(ComThroughput, TransmitArrivesCompleteAtTheLineRate) {
    HostPort h(38400);
    std::string data = pattern(32 * 1024, 11);
    int64_t start = h.tm.now_ms();
    for (char c : data)
        com_put_wait(static_cast<uint8_t>(c));
    com_drain(h.port);
    ASSERT_TRUE(h.tm.run_until([&] { return h.line.from_uart().size() == data.size(); }, 100));
    EXPECT_TRUE(h.line.from_uart() == data);
    EXPECT_GE(h.tm.now_ms() - start, static_cast<int64_t>(data.size()) * 10000 / 38400);
}

}  // namespace
