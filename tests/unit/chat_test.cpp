// The operator chat: both sides type into the two alternating chat lines,
// the operator's F1 or an hour of silence ends it.
#include "screen/chat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/tables.h"
#include "support/console_rig.h"

namespace {

using kvtest::ConsoleRig;

std::string rep(int n, char c) {
    return std::string(static_cast<size_t>(n), c);
}

const std::string kErase = "\b \b";
const std::string kActive = "\r\n\r\n        SysOp Chat Active\r\n\r\n";
const std::string kEnded = "\r\n\r\n        SysOp Chat Ended\r\n\r\n";

TEST(OperatorChat, BothSidesTypeIntoAlternatingLines) {
    ConsoleRig rig;
    std::string after_first_wrap[2];
    bool cursor_during = false;
    rig.line.expect(kActive)
        .then([&](kvtest::ScriptedLine&) {
            cursor_during = rig.video.cursor_visible();
            rig.type("ok\r");  // the operator
        })
        .expect("ok\r\n")
        .send("hello\r")
        .expect("hello\r\n")
        .send(rep(73, 'a') + " b")  // the 'b' is the 75th character
        .expect(kErase + "\r\nb")
        .then([&](kvtest::ScriptedLine&) {
            after_first_wrap[0] = message_draft.lines[0];
            after_first_wrap[1] = message_draft.lines[1];
        })
        .send("cd\r")
        .expect("cd\r\n")
        .send(rep(73, 'x') + " yz\r")  // wraps back into line 0
        .expect("yz\r\n")
        .then(ConsoleRig::key_step(pc::scan::kF1));

    ASSERT_TRUE(rig.run([&] { operator_chat(); }));
    EXPECT_EQ(rig.sent(), kActive + "ok\r\nhello\r\n" + rep(73, 'a') + " b" + kErase +
                              "\r\nbcd\r\n" + rep(73, 'x') + " y" + kErase + "\r\nyz\r\n" + kEnded);
    EXPECT_EQ(after_first_wrap[0], rep(73, 'a') + " ");
    EXPECT_EQ(after_first_wrap[1], "b");
    // A line ended by Enter is emptied for the next one; the wrapped line
    // stays in the other buffer until it is needed.
    EXPECT_STREQ(message_draft.lines[0], "");
    EXPECT_EQ(std::string(message_draft.lines[1]), rep(73, 'x') + " ");
    EXPECT_TRUE(cursor_during);
    EXPECT_FALSE(rig.video.cursor_visible());
}

TEST(OperatorChat, StaleScratchTextDoesNotLengthenAChatLine) {
    ConsoleRig rig;
    std::memset(message_draft.lines[0], 'q', 84);  // left by another command
    rig.line.expect(kActive)
        .send(rep(73, 'a') + " b")
        .expect(kErase + "\r\nb")
        .then(ConsoleRig::key_step(pc::scan::kF1));
    ASSERT_TRUE(rig.run([&] { operator_chat(); }));
    EXPECT_EQ(std::string(message_draft.lines[0]), rep(73, 'a') + " ");
    EXPECT_EQ(std::string(message_draft.lines[1]), "b");
}

TEST(OperatorChat, EndsAfterAnHourOfSilence) {
    ConsoleRig rig;
    rig.tm().clock().set_step_us(10000);  // an hour and a half of readings, in fewer steps
    rig.line.expect(kActive).send("hi").wait(30LL * 60 * 1000).send("\x1b");
    const int64_t start = rig.now_ms();
    ASSERT_TRUE(rig.run([&] { operator_chat(); }, 3LL * 3600 * 1000));
    const int64_t elapsed = rig.now_ms() - start;
    // The ESC half an hour in restarts the hour.
    EXPECT_GE(elapsed, 90LL * 60 * 1000);
    EXPECT_LE(elapsed, 90LL * 60 * 1000 + 500);
    EXPECT_EQ(rig.sent(), kActive + "hi" + kEnded);
}

}  // namespace
