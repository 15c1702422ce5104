// Paging the operator: local calls, an unavailable operator, fifteen bells,
// the caller's cancelling byte, the operator's F1.
#include <gtest/gtest.h>

#include <string>

#include "config/tables.h"
#include "screen/chat.h"
#include "support/console_rig.h"

namespace {

using kvtest::ConsoleRig;

// Goes to the caller once, ahead of the first bell; the tests below add the bells and what follows
// to it.
const std::string kPaging = "\r\n\tPaging operator for 30 seconds. Press any key to cancel.\r\n";
const std::string kUnavailable = "\r\n\tSorry! Operator is unavailable.\r\n";

TEST(PageOperator, LocalCallShowsNothing) {
    ConsoleRig rig(/*local=*/true);
    const int64_t start = rig.now_ms();
    ASSERT_TRUE(rig.run([] { page_operator(); }));
    // Almost no time may pass on the rig's clock, which shows that neither the bells nor the pause
    // were entered.
    EXPECT_LT(rig.now_ms() - start, 100);
    EXPECT_EQ(rig.sent(), "");
    EXPECT_EQ(rig.echoed, "");
}

TEST(PageOperator, UnavailableOperator) {
    // The two times bound how long the call may take, in milliseconds on the rig's clock.
    struct Case {
        int16_t expert;
        bool answers;  // the caller presses Enter at the pause
        std::string sent;
        int64_t min_ms, max_ms;
    };
    const std::string pause = "\t\tPress <ENTER> to Continue...\r\n\r\n";
    // An expert gets the message alone. Others also get the pause, which comes after a second of
    // waiting: 1000 ms when Enter is pressed at once, and 1000 + 120000 = 121000 ms when nobody
    // answers.
    const Case cases[] = {
        {1, true, kUnavailable, 0, 500},
        {0, true, kUnavailable + pause, 1000, 1500},
        // Nobody answers: a quiet second, then the two-minute pause.
        {0, false, kUnavailable + pause, 121000, 121500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "expert " << c.expert << " answers " << c.answers);
        ConsoleRig rig;
        host_config.chat_enabled = 0;
        call_state.expert_mode = c.expert;
        if (c.answers)
            rig.line.expect("Continue...").send("\r");
        // The script is set up before the clock is read and the call runs, so the answer is ready
        // when the prompt appears.
        const int64_t start = rig.now_ms();
        ASSERT_TRUE(rig.run([] { page_operator(); }));
        EXPECT_EQ(rig.sent(), c.sent);
        EXPECT_GE(rig.now_ms() - start, c.min_ms);
        EXPECT_LE(rig.now_ms() - start, c.max_ms);
    }
}

TEST(PageOperator, FifteenBellsTwoSecondsApartThenSilence) {
    ConsoleRig rig;
    // A key other than F1 at the host keyboard is swallowed.
    rig.line.expect("\a").wait(5000).then([](kvtest::ScriptedLine&) { pc::keyboard().push('x'); });
    const int64_t start = rig.now_ms();
    ASSERT_TRUE(rig.run([] { page_operator(); }));
    const int64_t elapsed = rig.now_ms() - start;
    // Fifteen bells at two seconds each make 30 seconds, so the wait after the last bell is part
    // of the page.
    EXPECT_GE(elapsed, 30000);
    EXPECT_LE(elapsed, 30500);
    EXPECT_EQ(rig.sent(), kPaging + std::string(15, '\a'));
    const auto bells = rig.sent_times('\a');
    // Stops here on a wrong count, since the loop below takes its gaps from this list.
    ASSERT_EQ(bells.size(), 15u);
    // The first bell leaves behind the paging text; the others are paced.
    for (size_t i = 2; i < bells.size(); ++i) {
        // The gap between the first two bells is left out by starting at index 2; the bounds allow
        // a little slack around 2000 ms.
        EXPECT_GE(bells[i] - bells[i - 1], 1990) << i;
        EXPECT_LE(bells[i] - bells[i - 1], 2100) << i;
    }
    // The 'x' pushed five seconds after the first bell must have been read and dropped, not left
    // for the next reader.
    EXPECT_FALSE(rig.keys.has_key());
    // Who is paging is shown on the local screen only.
    EXPECT_NE(rig.echoed.find("\n\tMary Jones is Paging...\n"
                              "\tSysOp - Press <F1> to initiate Chat, then <F1> to cancel\n"),
              std::string::npos);
}

TEST(PageOperator, AnyByteFromTheCallerCancelsAndIsUsedUp) {
    // A letter, Ctrl-C and Enter: none of them has a special meaning here.
    for (const char* byte : {"x", "\x03", "\r"}) {
        ConsoleRig rig;
        // Three seconds after the first bell lies between the second bell, at about two seconds,
        // and the third, at about four. That is why exactly two bells are expected below.
        rig.line.expect("\a").wait(3000).send(byte);
        const int64_t start = rig.now_ms();
        ASSERT_TRUE(rig.run([] { page_operator(); }));
        EXPECT_LT(rig.now_ms() - start, 3200);
        EXPECT_EQ(rig.sent(), kPaging + "\a\a");
        // -1 means that no received byte is waiting, so the cancelling byte cannot turn up as
        // input at the next prompt.
        EXPECT_EQ(com_get(call_state.port), -1);
    }
}

TEST(PageOperator, F1StartsTheChatAndTheChatEndsThePage) {
    ConsoleRig rig;
    // Each step waits for the one before: F1 after the first bell, the typed line once the chat
    // banner is out, and the second F1 only when the line has been echoed.
    rig.line.expect("\a")
        .then(ConsoleRig::key_step(pc::scan::kF1))
        .expect("Chat Active\r\n\r\n")
        .send("hi\r")
        .expect("hi\r\n")
        .then(ConsoleRig::key_step(pc::scan::kF1));
    ASSERT_TRUE(rig.run([] { page_operator(); }));
    // There is one bell only: paging does not take up again where the chat interrupted it.
    EXPECT_EQ(rig.sent(), kPaging +
                              "\a\r\n\r\n        SysOp Chat Active\r\n\r\nhi\r\n"
                              "\r\n\r\n        SysOp Chat Ended\r\n\r\n");
}

}  // namespace
