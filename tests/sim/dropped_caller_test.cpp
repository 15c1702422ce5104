// A caller who drops in any dialogue of a call: with the carrier counted,
// the call ends within seconds along its own paths, and its record says how.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/pc/keyboard.h"
#include "support/host_sim.h"

namespace {

using kvtest::HostSim;
using kvtest::log_shape;

const std::string kFirstName = "    Enter First Name : ";
const std::string kSelect = "Select : ";
const std::string kOn = "\r\nMARY JONES on at 2400 on <T>\r\n";
const std::string kAbnormal = kOn + "\tOff abnormally on <T>\r\n";

// The first DTR drop at or after `from_ms` (the hang-up), or -1.
int64_t hang_up_after(const HostSim& sim, int64_t from_ms) {
    for (const auto& [at, on] : sim.line.dtr_changes()) {
        if (!on && at >= from_ms)
            return at;
    }
    return -1;
}

TEST(DroppedCaller, EveryDialogueEndsTheCallWithinSecondsWithItsRecord) {
    const struct {
        const char* name;
        // Pairs of a text to wait for and the bytes to send; the caller
        // drops once the last text has come (after `linger_ms`).
        std::vector<std::pair<std::string, std::string>> dialogue;
        std::string drop_at;
        std::string log;  // "" for no log file at all
        int64_t linger_ms = 0;
        int64_t within_ms = 10000;  // from the drop to the hang-up
    } cases[] = {
        {"first-name prompt", {}, kFirstName, ""},
        {"password prompt", {{kFirstName, "mary jones\r"}}, "    Enter Password : ", kOn},
        // Nothing more to send at the menu: the goodbye's 5 s pause is cut
        // short too.
        {"menu", {{kFirstName, "mary jones secret\r"}}, kSelect, kAbnormal, 0, 2000},
        {"press Enter pause",
         {{kFirstName, "mary jones secret\r"}, {kSelect, "L\r"}},
         "Press <ENTER> to Continue...",
         kAbnormal},
        {"file viewer page",
         {{kFirstName, "mary jones secret\r"}, {kSelect, "T LONG.TXT\r"}},
         "Continue? ({Y}/[N]) ",
         kAbnormal},
        {"message type",
         {{kFirstName, "mary jones secret\r"}, {kSelect, "E\r"}},
         "Select One : ",
         kAbnormal},
        {"message text",
         {{kFirstName, "mary jones secret\r"}, {kSelect, "E\r"}, {"Select One : ", "U\r"}},
         " 1[",
         kAbnormal},
        {"message edit menu",
         {{kFirstName, "mary jones secret\r"},
          {kSelect, "E\r"},
          {"Select One : ", "U\r"},
          {" 1[", "hello\r"},
          {" 2[", "\r"}},
         "[D]elete line? : ",
         kAbnormal},
        {"download file name",
         {{kFirstName, "mary jones secret\r"}, {kSelect, "D\r"}},
         "Enter Filename to Download : ",
         kAbnormal},
        {"transfer protocol",
         {{kFirstName, "mary jones secret\r"}, {kSelect, "D A.TXT\r"}},
         "Enter a number : ",
         kAbnormal},
        {"transfer waiting for the receiver",
         {{kFirstName, "mary jones secret\r"},
          {kSelect, "D A.TXT\r"},
          {"Enter a number : ", "1\r"}},
         "1\r\n",
         kOn + "\tDownload of A.TXT failed\r\n\tOff abnormally on <T>\r\n",
         3000},
        {"upload file name",
         {{kFirstName, "mary jones secret\r"}, {kSelect, "U\r"}},
         "Enter Filename to Upload : ",
         kAbnormal},
        {"operator page",
         {{kFirstName, "mary jones secret\r"}, {kSelect, "O\r"}},
         "Press any key to cancel.\r\n",
         kAbnormal,
         2500},
        // G asked for the logoff: its record stays a normal one.
        {"goodbye question",
         {{kFirstName, "mary jones secret\r"}, {kSelect, "G\r"}},
         "[R]eturn to Korvanel?  ",
         kOn + "\tOff normally on <T>\r\n",
         0,
         2000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostSim sim;
        sim.put("FILES/A.TXT", std::string(3000, 'a'));
        std::string lines;
        for (int i = 0; i < 60; ++i)
            lines += "line\r\n";
        sim.put("FILES/LONG.TXT", lines);
        sim.after_init();
        sim.ring();
        for (const auto& [wait_for, send] : c.dialogue)
            sim.line.expect(wait_for).send(send);
        int64_t drop_ms = -1;
        sim.line.expect(c.drop_at).wait(c.linger_ms).then([&](auto&) {
            drop_ms = sim.tm.now_ms();
            sim.modem.caller_hangs_up();
        });
        sim.line.expect("AT\r").wait(3000);
        sim.escape();
        ASSERT_TRUE(sim.run()) << sim.modem.caller_view();
        ASSERT_GE(drop_ms, 0) << sim.modem.caller_view();
        // Seconds instead of the prompts' minutes: what is still sent at
        // 2400 bit/s (the menu, the goodbye), the flushes before prompts and
        // the modem's last words; the goodbye's pause ends with the carrier.
        const int64_t hung_up = hang_up_after(sim, drop_ms);
        ASSERT_GE(hung_up, 0);
        EXPECT_LT(hung_up - drop_ms, c.within_ms);
        if (c.log.empty())
            EXPECT_FALSE(sim.exists("KORVANEL.LOG"));
        else
            EXPECT_EQ(log_shape(sim.log()), c.log);
        EXPECT_FALSE(sim.exists("KORVANEL.TMP"));
        // The modem's NO CARRIER was not taken as anything the caller typed.
        EXPECT_EQ(sim.echoed.find("NO CARRIER"), std::string::npos);
    }
}

TEST(DroppedCaller, AChatWithTheOperatorEndsWithTheCall) {
    HostSim sim;
    sim.after_init();
    sim.ring();
    int64_t drop_ms = -1;
    sim.line.expect(kFirstName)
        .send("mary jones secret\r")
        .expect(kSelect)
        .then([](auto&) { pc::keyboard().push_extended(59); })
        .expect("SysOp Chat Active\r\n\r\n")
        .send("hi")
        .expect("hi")
        .then([&](auto&) {
            drop_ms = sim.tm.now_ms();
            sim.modem.caller_hangs_up();
        })
        .expect("AT\r")
        .wait(3000);
    sim.escape();
    ASSERT_TRUE(sim.run()) << sim.modem.caller_view();
    const int64_t hung_up = hang_up_after(sim, drop_ms);
    ASSERT_GE(hung_up, 0);
    EXPECT_LT(hung_up - drop_ms, 10000);
    EXPECT_NE(sim.echoed.find("SysOp Chat Ended"), std::string::npos);
    EXPECT_EQ(log_shape(sim.log()), kAbnormal);
}

}  // namespace
