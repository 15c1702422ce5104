// The modem's bring-up, the answering modes and the end of the host, in
// whole runs on the virtual clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/tables.h"
#include "platform/pc/keyboard.h"
#include "platform/video.h"
#include "support/host_sim.h"

namespace {

using kvtest::HostSim;
using kvtest::log_shape;
using kvtest::SimModem;

const std::string kFirstName = "    Enter First Name : ";
const std::string kGoodbye = "G\rN\r";

// Replaces the first occurrence of from; an empty to deletes it, as when the RESET line is taken
// out. The text must be present: otherwise find gives npos and replace throws std::out_of_range.
// cfg is a copy, so the shared configuration stays as it is.
std::string with(std::string cfg, const std::string& from, const std::string& to) {
    cfg.replace(cfg.find(from), from.size(), to);
    return cfg;
}

// Keeps the order of the commands but drops how each was sent, so a paced repeat looks the same as
// a plain one; the debug lines tell those apart.
std::vector<std::string> command_texts(const SimModem& m) {
    std::vector<std::string> out;
    for (const auto& c : m.commands())
        out.push_back(c.text);
    return out;
}

// Each case gives the modem its own answers and states the host's result, the commands it sent and
// some debug lines. Reset gets three attempts; init gets three plain ones and then three paced
// ones, numbered S1 to S3. An init that is never answered therefore makes one ATZ and six init
// commands.
TEST(BringUp, ModemsThatDoNotAnswerOk) {
    const std::string debug_cfg = std::string(kvtest::kSimConfig) + "DBUG\n";
    const struct {
        const char* name;
        std::string cfg;
        std::function<std::string(const SimModem::Command&)> reply;
        int result;
        const char* error;
        std::vector<std::string> commands;
        std::vector<std::string> debug_lines;
    } cases[] = {
        {"reset never answered",
         debug_cfg,
         [](const SimModem::Command& c) { return c.text == "ATZ" ? "" : "\r\nOK\r\n"; },
         1,
         "Error in modem reset command string\n",
         {"ATZ", "ATZ", "ATZ"},
         {"Reset attempt #1\tResponse:\n", "Reset attempt #3\tResponse:\n"}},
        {"init answered only when paced",
         debug_cfg,
         [](const SimModem::Command& c) {
             // The || binds tighter than the ?:, so ERROR goes just to an init that is not paced.
             // Attempts 1 to 3 fail, the first paced one gets OK, and four init commands follow
             // the ATZ.
             return c.text != "AT&F&C1&D2" || c.paced ? "\r\nOK\r\n" : "\r\nERROR\r\n";
         },
         0,
         "",
         {"ATZ", "AT&F&C1&D2", "AT&F&C1&D2", "AT&F&C1&D2", "AT&F&C1&D2"},
         {"Reset attempt #1\tResponse:OK\n", "Init. attempt #3\tResponse:ERROR\n",
          "Init. attempt #S1\tResponse:OK\n"}},
        {"init never answered",
         debug_cfg,
         [](const SimModem::Command& c) { return c.text == "ATZ" ? "\r\nOK\r\n" : ""; },
         1,
         "Error in modem init command string\n",
         {"ATZ", "AT&F&C1&D2", "AT&F&C1&D2", "AT&F&C1&D2", "AT&F&C1&D2", "AT&F&C1&D2",
          "AT&F&C1&D2"},
         {"Init. attempt #S3\tResponse:\n"}},
        {"no reset string: init only, an echoing modem",
         with(kvtest::kSimConfig, "RESET:ATZ\n", ""),
         [](const SimModem::Command& c) { return c.text + "\r\r\nOK\r\n"; },
         0,
         "",
         {"AT&F&C1&D2"},
         {}},
        {"ISDN: no init string sent",
         with(kvtest::kSimConfig, "RINGBACK:N\n", "RINGBACK:N\nISDN:Y\n"),
         nullptr,
         0,
         "",
         {"ATZ"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostSim sim(c.cfg);
        // The ISDN case has no reply function and keeps the modem's default answers.
        if (c.reply)
            sim.modem.reply = c.reply;
        // Thirty virtual seconds leave room for the repeated attempts before ESC ends a host that
        // did come up.
        sim.line.wait(30000);
        sim.escape();
        ASSERT_TRUE(sim.run());
        EXPECT_EQ(sim.result, c.result);
        EXPECT_EQ(command_texts(sim.modem), c.commands);
        if (c.result == 1) {
            EXPECT_STREQ(call_state.error_text, c.error);
            EXPECT_NE(sim.echoed.find(std::string("Korvanel Execution Aborted!\n\n") + c.error),
                      std::string::npos);
            EXPECT_FALSE(sim.line.dtr());  // the port was closed
        }
        for (const std::string& line : c.debug_lines)
            EXPECT_NE(sim.echoed.find(line), std::string::npos) << line << "\n" << sim.echoed;
    }
}

TEST(BringUp, AModemThatWillNotRestartAfterACallEndsTheHost) {
    HostSim sim;
    bool in_call = false;
    // The text is compared whole, so ATZ, the init and ATA still get default answers; a plain AT
    // goes unanswered once ATA has been seen. The lambda holds sim and in_call by reference, and
    // both outlive the run.
    sim.modem.reply = [&](const SimModem::Command& c) {
        if (c.text == "ATA")
            in_call = true;
        if (c.text == "AT" && in_call)
            return std::string();
        return sim.modem.default_reply(c);
    };
    sim.after_init();
    sim.ring();
    sim.line.expect(kFirstName).send("mary jones secret\r").expect("Select : ").send(kGoodbye);
    ASSERT_TRUE(sim.run());
    EXPECT_EQ(sim.result, 1);
    EXPECT_STREQ(call_state.error_text, "Modem would not restart\n");
    const auto commands = command_texts(sim.modem);
    // The last three commands are restart attempts; what came before them, such as ATA, is not
    // compared here.
    EXPECT_EQ(std::vector<std::string>(commands.end() - 3, commands.end()),
              (std::vector<std::string>{"AT", "AT", "AT"}));
    // The record was still written.
    EXPECT_EQ(log_shape(sim.log()),
              "\r\nMARY JONES on at 2400 on <T>\r\n\tOff normally on <T>\r\n");
}

TEST(BringUp, AStartDirectoryThatCannotBeReached) {
    // At start-up (the directory is gone before the run) ...
    {
        HostSim sim(with(kvtest::kSimConfig, "START:C:\\FILES", "START:C:\\GONE"));
        sim.line.wait(30000);
        sim.escape();
        ASSERT_TRUE(sim.run());
        EXPECT_EQ(sim.result, 1);
        EXPECT_STREQ(call_state.error_text, "Error accessing Start-up directory!");
    }
    // ... and after a call, when it has disappeared meanwhile.
    HostSim sim;
    sim.after_init();
    sim.ring();
    // The script runs in order: the directory goes once the menu is up and before the goodbye is
    // sent. The host had reached it at start-up, so the failure belongs to its return there after
    // the call.
    sim.line.expect(kFirstName).send("mary jones secret\r").expect("Select : ").then([&](auto&) {
        std::filesystem::remove_all(sim.drive.host("C/FILES"));
    });
    sim.line.send(kGoodbye);
    ASSERT_TRUE(sim.run());
    EXPECT_EQ(sim.result, 1);
    EXPECT_STREQ(call_state.error_text, "Error accessing Start-up directory!");
    EXPECT_NE(sim.echoed.find("Korvanel Execution Aborted!\n\nError accessing Start-up directory!"),
              std::string::npos);
}

TEST(Answer, RingbackAnswersOnlyASecondCall) {
    const std::string cfg = with(kvtest::kSimConfig, "RINGBACK:N", "RINGBACK:Y");
    // First call rings three times 6 s apart, a pause of 20 s, the ringback.
    {
        HostSim sim(cfg);
        sim.after_init();
        // Each ring is followed by 6 s, so 6 s have already passed after the third one; the 14 s
        // below make the pause 20 s.
        for (int i = 0; i < 3; ++i)
            sim.ring().wait(6000);
        sim.line.wait(14000);
        sim.ring();
        sim.line.expect(kFirstName).send("mary jones secret\r").expect("Select : ").send(kGoodbye);
        // AT with a CR is the restart after the call; ATZ and ATA do not match it, so ESC cannot
        // come before the caller has left.
        sim.line.expect("AT\r").wait(3000);
        sim.escape();
        ASSERT_TRUE(sim.run());
        EXPECT_EQ(log_shape(sim.log()),
                  "\r\nMARY JONES on at 2400 on <T>\r\n\tOff normally on <T>\r\n");
    }
    // A single call is never answered: the waiting screen comes back.
    HostSim sim(cfg);
    int64_t last_ring = 0;
    sim.after_init();
    sim.ring().then([&](auto&) { last_ring = sim.tm.now_ms(); });
    sim.line.wait(90000);
    sim.escape();
    ASSERT_TRUE(sim.run());
    EXPECT_EQ(command_texts(sim.modem), (std::vector<std::string>{"ATZ", "AT&F&C1&D2"}));
    EXPECT_EQ(sim.modem.caller_view(), "");
    EXPECT_FALSE(sim.exists("KORVANEL.LOG"));
}

TEST(Answer, IsdnTakesTheCallFromTheRingIndicatorAndCarrier) {
    HostSim sim(with(kvtest::kSimConfig, "RINGBACK:N\n", "RINGBACK:N\nISDN:Y\n"));
    sim.line.expect("ATZ\r").wait(3000).then([&](kvtest::ScriptedLine& l) {
        l.set_lines(pc::kLineRI, true);
        sim.modem.connect();  // carrier once DTR rises
    });
    sim.line.expect(kFirstName).then([](kvtest::ScriptedLine& l) {
        l.set_lines(pc::kLineRI, false);
    });
    // This mode sends no restart command to wait for, so a fixed 10 s separates the goodbye from
    // ESC.
    sim.line.send("mary jones secret\r").expect("Select : ").send(kGoodbye).wait(10000);
    sim.escape();
    ASSERT_TRUE(sim.run());
    // No connect wait and no dots: the welcome's line end, then the prompt.
    EXPECT_EQ(sim.modem.caller_view().substr(0, 4 + kFirstName.size()), "\r\n\r\n" + kFirstName);
    EXPECT_EQ(command_texts(sim.modem), (std::vector<std::string>{"ATZ"}));  // no restart either
    EXPECT_EQ(log_shape(sim.log()),
              "\r\nMARY JONES on at 9600 on <T>\r\n\tOff normally on <T>\r\n");
    EXPECT_FALSE(sim.line.dtr());
}

}  // namespace

namespace {

// Rows count from 1 as on the screen, columns from 0. A cell takes two bytes with the character
// first, so column c of row 2 is at byte (kCols + c) * 2; the byte after it is skipped.
std::string row_text(int row) {
    std::string s;
    const uint8_t* cells = pc::video().cells();
    for (int c = 0; c < pc::Video::kCols; ++c)
        s.push_back(static_cast<char>(cells[((row - 1) * pc::Video::kCols + c) * 2]));
    // A blank row gives npos, which plus one wraps to 0, so the whole string is erased and the
    // result is empty. Leading spaces stay, which lets the test check columns.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

TEST(BringUp, TheWaitingScreenAndTheOperatorsKeys) {
    HostSim sim(std::string(kvtest::kSimConfig) + "CHAT:Y\n");
    std::vector<std::string> rows;
    std::vector<int16_t> chat;
    int64_t escape_ms = 0;
    sim.after_init().then([&](auto&) {
        for (int r : {7, 11, 12, 14, 16, 17, 20})
            rows.push_back(row_text(r));
    });
    for (int i = 0; i < 2; ++i) {
        // 59 is the extended code of F1. The 1.5 s let the host read the key and redraw row 14
        // before it is sampled. CHAT:Y starts enabled, so the two presses give 0 and then 1.
        sim.line.then([](auto&) { pc::keyboard().push_extended(59); }).wait(1500).then([&](auto&) {
            chat.push_back(host_config.chat_enabled);
            rows.push_back(row_text(14));
        });
    }
    // Taken inside the script, so it is the time at which ESC comes rather than the time at which
    // the script was built.
    sim.line.then([&](auto&) { escape_ms = sim.tm.now_ms(); });
    sim.escape();
    ASSERT_TRUE(sim.run());
    EXPECT_EQ(sim.result, 0);
    const std::string title = "Korvanel Remote Access Host  Version 3.19";
    const std::vector<std::string> expected = {
        std::string(19, ' ') + title,
        std::string(32, ' ') + "Waiting for Ring",
        std::string(29, ' ') + " Ringback Not Enabled",
        std::string(30, ' ') + "Chat Mode <ENABLED>",
        std::string(22, ' ') + "Press <RETURN> once for local logon",
        std::string(26, ' ') + "Press <ESC> to exit Korvanel",
        std::string(25, ' ') + "Press <F1> to toggle Chat Mode",
        std::string(30, ' ') + "Chat Mode <DISABLED>",
        std::string(30, ' ') + "Chat Mode <ENABLED>",
    };
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(chat, (std::vector<int16_t>{0, 1}));
    // ESC ends the host within about a second; the port is closed.
    EXPECT_LT(sim.tm.now_ms() - escape_ms, 1500);
    EXPECT_FALSE(sim.line.dtr());
}

TEST(BringUp, WithDebugALockedRateIsShownBelowTheStartScreen) {
    std::string cfg = kvtest::kSimConfig;
    // 9 is the length of BAUD:9600, so the line keeps its rate and gains LOCK before its line end.
    cfg.replace(cfg.find("BAUD:9600"), 9, "BAUD:9600 LOCK");
    HostSim sim(cfg + "DBUG\n");
    sim.after_init();
    sim.ring();
    sim.line.expect(kFirstName).send("mary jones secret\r").expect("Select : ").send(kGoodbye);
    sim.line.expect("AT\r").wait(3000);
    sim.escape();
    ASSERT_TRUE(sim.run());
    for (const char* line :
         {"Debug ON\n", "Reset attempt #1\tResponse:OK\n", "Init. attempt #1\tResponse:OK\n",
          "Baud rate locked at 9600\n", "Modem Connect Response :CONNECT 2400\n",
          "Restart attempt #1\tResponse:OK\n"})
        EXPECT_NE(sim.echoed.find(line), std::string::npos) << line << "\n" << sim.echoed;
    // A locked rate stays: the call ran at 9600 and was logged so.
    EXPECT_EQ(log_shape(sim.log()),
              "\r\nMARY JONES on at 9600 on <T>\r\n\tOff normally on <T>\r\n");
    // Not even the debug lines show the password; the logon line masks it.
    EXPECT_EQ(sim.echoed.find("secret"), std::string::npos) << sim.echoed;
    EXPECT_NE(sim.echoed.find("mary jones ******"), std::string::npos) << sim.echoed;
}

}  // namespace
