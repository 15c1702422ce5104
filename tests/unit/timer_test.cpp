// The deadline's arithmetic, its rounding rule and its strict comparison, on
// a virtual clock that moves only when told to.
#include "console/timer.h"

#include <gtest/gtest.h>

#include "support/test_machine.h"

namespace {

// A whole second, so an offset added to it reads directly as the milliseconds after 12.000.
constexpr int64_t kSecond12 = 1767614412000;  // ...12.000 s

struct Deadline : ::testing::Test {
    kvtest::TestMachine tm{kSecond12, 0};
    // Sets an absolute position and does not advance from the last one, so a later case may move
    // the clock back.
    void at(int64_t ms_after_12s) { tm.clock().set(kSecond12 + ms_after_12s); }
    int32_t s12 = static_cast<int32_t>(kSecond12 / 1000);
};

// The millisecond parts of clock and duration are added first. A sum of 960 or 999 goes up to the
// next full second, while 950 stays. A sum of 1000 or more carries and keeps its remainder, even a
// large one: 990 + 999 = 1989 gives 1 s and 989 ms, not 2 s.
TEST_F(Deadline, ArmingArithmeticAndRounding) {
    struct Case {
        int64_t now;  // ms after 12.000 s
        int32_t duration_ms;
        int32_t seconds;  // after 12
        int16_t millis;
    } cases[] = {
        {0, 1000, 1, 0},  {0, 999, 1, 0},     {20, 999, 1, 19},      {900, 60, 1, 0},
        {400, 600, 1, 0}, {300, 650, 0, 950}, {990, 960, 1, 950},    {990, 999, 1, 989},
        {0, 0, 0, 0},     {500, 2500, 3, 0},  {100, 61234, 61, 334}, {0, 950, 0, 950},
        {10, 950, 1, 0},  {990, 10, 1, 0},    {990, 20, 1, 10},      {500, -200, 0, 300},
    };
    for (const Case& c : cases) {
        at(c.now);
        EXPECT_EQ(timer_start(c.duration_ms), 0);
        EXPECT_EQ(deadline_seconds, s12 + c.seconds) << c.now << " + " << c.duration_ms;
        EXPECT_EQ(deadline_millis, c.millis) << c.now << " + " << c.duration_ms;
    }
}

// The clock is read in 10 ms steps and must be past the deadline, not equal to it. For a deadline
// of 13.000, a time of 13.009 still reads 13.000 and has not expired; 13.010 has.
TEST_F(Deadline, ExpiresOnlyOnceStrictlyPast) {
    struct Case {
        int64_t armed_at;
        int32_t duration_ms;
        int64_t last_not_expired;  // clock readings (10 ms steps)
        int64_t first_expired;
    } cases[] = {
        {900, 60, 1009, 1010},                         // rounded up to 13.000
        {400, 600, 1009, 1010}, {300, 650, 959, 960},  // 12.950, not rounded
        {0, 0, 9, 10},                                 // zero: not within the same clock step
        {0, 1000, 1009, 1010},  {500, -100, -1, 500},  // already due
    };
    for (const Case& c : cases) {
        at(c.armed_at);
        timer_start(c.duration_ms);
        // The case with -100 is due as soon as it is armed, so there is no earlier moment to test.
        if (c.last_not_expired >= c.armed_at) {
            at(c.last_not_expired);
            EXPECT_EQ(timer_expired(), 0) << c.armed_at << " + " << c.duration_ms;
        }
        at(c.first_expired);
        EXPECT_EQ(timer_expired(), 1) << c.armed_at << " + " << c.duration_ms;
        at(c.first_expired + 5000);
        EXPECT_EQ(timer_expired(), 1);
    }
}

TEST_F(Deadline, TestingNeverChangesItAndArmingReplacesIt) {
    at(0);
    timer_start(5000);
    at(100);
    // The shorter wait wins although the first had almost five seconds left: 12.100 + 200 ms gives
    // 12.300.
    timer_start(200);
    at(301);
    EXPECT_EQ(timer_expired(), 0);  // reads 12.300, deadline 12.300
    at(310);
    EXPECT_EQ(timer_expired(), 1);
    EXPECT_EQ(deadline_seconds, s12);
    EXPECT_EQ(deadline_millis, 300);
}

TEST(Delay, WaitsTheDurationOnTheClock) {
    kvtest::TestMachine tm(kSecond12);
    for (int32_t d : {0, 50, 999, 1000, 2000}) {
        int64_t start = tm.now_ms();
        delay_ms(d);
        int64_t took = tm.now_ms() - start;
        EXPECT_GE(took, d) << d;
        // Allows two 10 ms clock steps of lateness; finishing early is not allowed at all.
        EXPECT_LE(took, d + 20) << d;
    }
}

}  // namespace
