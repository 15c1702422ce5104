// Every test machine starts the program's records afresh, so that no test
// depends on what ran before it in the same process.
#include "support/test_machine.h"

#include <gtest/gtest.h>

#include <cstring>

#include "config/tables.h"
#include "console/timer.h"
#include "host/host_control.h"
#include "screen/screen.h"
#include "serial/com.h"
#include "support/screen_support.h"

namespace {

// What a test may leave behind: a port still open, settings, a draft, a
// window, an armed deadline, an abort.
void leave_everything_dirty() {
    kvtest::TestMachine tm;
    tm.attach_line(1);
    host_config.isdn = 1;
    host_config.com_port = 3;
    call_state.port = com_open(0x3F8, 0x0C);
    std::strcpy(call_state.error_text, "left over");
    std::strcpy(message_draft.lines[0], "left over");
    host_control.aborted = 1;
    host_control.exit_requested = 1;
    timer_start(5000);
    scr_init();
    scr_window_open(5, 10, 10, 60, 7, 7, 0);
    scr_text_attr = 0x1E;
}

void expect_fresh() {
    EXPECT_EQ(host_config.isdn, 0);
    EXPECT_EQ(host_config.com_port, HostConfig{}.com_port);
    EXPECT_EQ(call_state.port, nullptr);
    EXPECT_STREQ(call_state.error_text, "");
    EXPECT_STREQ(message_draft.lines[0], "");
    EXPECT_EQ(active_port, nullptr);
    EXPECT_EQ(host_control.aborted, 0);
    EXPECT_EQ(host_control.exit_requested, 0);
    EXPECT_EQ(deadline_seconds, 0);
    EXPECT_EQ(scr_window_depth(), 0);
    EXPECT_EQ(scr_text_attr, 7);
}

TEST(TestMachine, StartsWithFreshHostRecords) {
    leave_everything_dirty();
    kvtest::TestMachine tm;
    expect_fresh();
}

TEST(ScreenMachine, StartsWithFreshHostRecords) {
    leave_everything_dirty();
    kvtest::ScreenMachine s;
    expect_fresh();
}

}  // namespace
