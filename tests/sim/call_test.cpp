// Whole calls from the ring to the log record, on the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "config/tables.h"
#include "host/host_control.h"
#include "support/host_sim.h"

namespace {

using kvtest::HostSim;
using kvtest::log_shape;

const std::string kMenu =
    "\r\n\r\n\r\n\r\n\r\n"
    "                          Korvanel V3.19 - Main Menu\r\n"
    "                         ~~~~~~~~~~~~~~~~~~~~~~~~~~~~\r\n"
    "\r\n"
    "      [D]ownload file         [R]ead mail           [I]nfo on Korvanel\r\n"
    "      [U]pload file           [E]nter a message     [H]elp\r\n"
    "      [C]hange directory      [K]ill messages       [X]pert mode on/off\r\n"
    "      [L]ist directory        [V]iew userlist       [B]ulletin display\r\n"
    "      [T]ype file             [S]hell-to-DOS        [G]oodbye (log off)\r\n"
    "                                                    [O]perator chat\r\n"
    "\r\n"
    "                Select : ";
// It starts with its own line end and does not contain the full menu's closing prompt, so a script
// that waits for one of the two does not match the other.
const std::string kExpertPrompt =
    "\r\n  D,U,C,L,T,R,E,K,V,I,H,X,B,G,S,O  Select One (? for Help) : ";
const std::string kFirstName = "    Enter First Name : ";
// Ten dots, two line ends with the bell, the line end after the welcome
// text, and the line end before the first-name prompt.
const std::string kAnswered = "..........\r\n\r\n\a\r\n\r\n" + kFirstName;

// G, then N at the logoff dialogue once it asks.
const std::string kGoodbye = "G\rN\r";

// Moves on by one character after a hit, so overlapping matches count: aa occurs twice in aaa.
// what must not be empty, since an empty text matches at every position.
[[maybe_unused]] int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(Call, ADirectAnswerAtTwentyFourHundredFromRingToLogRecord) {
    HostSim sim;
    int32_t rate_in_call = 0;
    sim.after_init();
    sim.ring();
    // The rate is read by a step at the prompt, because by the end of the run the line is back at
    // 9600.
    sim.line.expect(kFirstName)
        .then([&](kvtest::ScriptedLine& l) { rate_in_call = l.rate(); })
        .send("mary jones secret\r")
        .expect("Select : ")
        .send(kGoodbye)
        .expect("AT\r")
        .wait(3000);
    sim.escape();
    ASSERT_TRUE(sim.run()) << sim.line.from_uart();
    EXPECT_EQ(sim.result, 0);

    // The modem: reset, init, answer, and the restart after the call.
    std::vector<std::string> commands;
    for (const auto& c : sim.modem.commands())
        commands.push_back(c.text);
    // Four commands and no more: none was repeated, and the hang-up was done with DTR rather than
    // by a command.
    EXPECT_EQ(commands, (std::vector<std::string>{"ATZ", "AT&F&C1&D2", "ATA", "AT"}));
    EXPECT_EQ(sim.modem.dtr_hangups(), 1);
    EXPECT_EQ(rate_in_call, 2400);
    EXPECT_EQ(sim.line.rate(), 9600);

    // Just the start of the view is compared, up to the echo of G; the logoff dialogue after it is
    // left out.
    const std::string view = sim.modem.caller_view();
    const std::string expected = kAnswered + "mary jones secret\r\n\r\n" + kMenu + "G\r\n";
    EXPECT_EQ(view.substr(0, expected.size()), expected);

    // The dots are 500 ms apart.
    std::vector<int64_t> dots;
    // The limit of ten keeps out later dots, such as the one in V3.19 of the menu title. to_uart
    // is false for bytes that the host sends.
    for (const auto& b : sim.line.transcript()) {
        if (!b.to_uart && b.value == '.' && dots.size() < 10)
            dots.push_back(b.at_ms);
    }
    ASSERT_EQ(dots.size(), 10u);
    // Ten dots give nine gaps; each may run less than 20 ms over the 500, but not under.
    for (size_t i = 1; i < dots.size(); ++i) {
        EXPECT_GE(dots[i] - dots[i - 1], 500);
        EXPECT_LT(dots[i] - dots[i - 1], 520);
    }

    EXPECT_EQ(log_shape(sim.log()),
              "\r\nMARY JONES on at 2400 on <T>\r\n\tOff normally on <T>\r\n");
    EXPECT_FALSE(sim.exists("KORVANEL.TMP"));
    EXPECT_EQ(sim.log().find("secret"), std::string::npos);
}

// A ring once the modem is initialised, then the caller's dialogue: pairs
// of a text to wait for and the bytes to send. Ends the host with ESC once
// the modem has been restarted after the call.
void call(HostSim& sim, const std::vector<std::pair<std::string, std::string>>& dialogue) {
    // This only builds the script; it plays when the test calls run(). A test can therefore add
    // steps to sim.line after this call, and an empty dialogue leaves everything after the ring to
    // it.
    sim.after_init();
    sim.ring();
    for (const auto& [wait_for, send] : dialogue)
        sim.line.expect(wait_for).send(send);
}
void end_after_restart(HostSim& sim) {
    // Must come last in the script. AT with its CR is the restart and matches neither ATZ nor ATA,
    // so ESC waits until the call is over. A local call sends no restart, and its test uses a
    // fixed wait instead.
    sim.line.expect("AT\r").wait(3000);
    sim.escape();
}

TEST(Call, LogonOutcomes) {
    const std::string kOk = "\r\nMARY JONES on at 2400 on <T>\r\n\tOff normally on <T>\r\n";
    // Hyphens split words like blanks: mary-jones gives two names, while --- gives an empty first
    // name that is not asked for again, so the record reads JONES after a single space. The long
    // name shows the field's size: of 17 letters typed the record keeps 16, which do not equal the
    // account's 15-letter name.
    const struct {
        const char* name;
        std::string extra_cfg;
        std::vector<std::pair<std::string, std::string>> dialogue;
        std::string log;
        std::string shown;                 // part of what the caller sees
        std::vector<std::string> refused;  // as the line of the call learns of it
    } cases[] = {
        {"names not registered",
         "",
         {{kFirstName, "john doe x\r"}},
         "\r\nJOHN DOE on at 2400 on <T>\r\n\tNo such user account!\r\n",
         "john doe x\r\n\r\n\r\n\tSorry - you are not registered here!\r\n\r\n",
         {"JOHN DOE"}},
        {"wrong password",
         "",
         {{kFirstName, "Mary Jones nope\r"}},
         "\r\nMARY JONES on at 2400 on <T>\r\n\tPassword failure!\r\n",
         "\r\n\r\n\r\n\r\n\t\tInvalid Logon!!\r\n\r\n",
         {"MARY JONES"}},
        {"one word, then the last name, then the password",
         "",
         {{kFirstName, "mary\r"},
          {"    Enter Last Name  : ", "jones\r"},
          {"    Enter Password : ", "SECRET\r"},
          {"Select : ", kGoodbye}},
         kOk,
         "mary\r\n    Enter Last Name  : jones\r\n    Enter Password : ******\r\n\r\n" + kMenu,
         {}},
        {"two names, then the password",
         "",
         {{kFirstName, "Mary Jones\r"},
          {"    Enter Password : ", "secret\r"},
          {"Select : ", kGoodbye}},
         kOk,
         "Mary Jones\r\n    Enter Password : ******\r\n\r\n" + kMenu,
         {}},
        {"four words: the fourth is ignored",
         "",
         {{kFirstName, "mary-jones secret extra\r"}, {"Select : ", kGoodbye}},
         kOk,
         kMenu,
         {}},
        {"two accounts with the same names: the later one counts",
         "USER:Mary Jones other 3\n",
         {{kFirstName, "mary jones secret\r"}},
         "\r\nMARY JONES on at 2400 on <T>\r\n\tPassword failure!\r\n",
         "Invalid Logon!!",
         {"MARY JONES"}},
        {"two accounts with the same names: the later password",
         "USER:Mary Jones other 3\n",
         {{kFirstName, "mary jones other\r"}, {"Select : ", kGoodbye}},
         kOk,
         kMenu,
         {}},
        {"a name longer than its field matches no account",
         "USER:Abcdefghijklmno Jones pw 3\n",
         {{kFirstName, "abcdefghijklmnopq jones pw\r"}},
         "\r\nABCDEFGHIJKLMNOP JONES on at 2400 on <T>\r\n\tNo such user account!\r\n",
         "Sorry - you are not registered here!",
         {"ABCDEFGHIJKLMNOP JONES"}},
        {"a line of hyphens is not empty",
         "",
         {{kFirstName, "---\r"}, {"    Enter Last Name  : ", "jones secret\r"}},
         "\r\n JONES on at 2400 on <T>\r\n\tNo such user account!\r\n",
         "Sorry - you are not registered here!",
         {" JONES"}},
        {"empty lines are asked again",
         "",
         {{kFirstName, "\r"},
          {kFirstName, "\r"},
          {kFirstName, "mary jones secret\r"},
          {"Select : ", kGoodbye}},
         kOk,
         "\r\n\r\n" + kFirstName + "\r\n\r\n" + kFirstName + "mary jones secret",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The extra USER line comes after the built-in ones, which is what makes it the later
        // account in the duplicate cases.
        HostSim sim(std::string(kvtest::kSimConfig) + c.extra_cfg);
        call(sim, c.dialogue);
        end_after_restart(sim);
        ASSERT_TRUE(sim.run()) << sim.modem.caller_view();
        EXPECT_EQ(sim.result, 0);
        EXPECT_EQ(log_shape(sim.log()), c.log);
        EXPECT_EQ(sim.line.failed_logons(), c.refused);
        EXPECT_NE(sim.modem.caller_view().find(c.shown), std::string::npos)
            << sim.modem.caller_view();
        // The password reaches neither the log nor the operator's screen nor
        // the journal, however it was typed.
        for (const char* pw : {"secret", "SECRET", "nope", "other"}) {
            // The four passwords are searched for in each case, typed there or not. The search
            // tells capitals from small letters, hence both secret and SECRET.
            EXPECT_EQ(sim.log().find(pw), std::string::npos);
            EXPECT_EQ(sim.echoed.find(pw), std::string::npos) << pw << "\n" << sim.echoed;
            EXPECT_EQ(sim.journal.find(pw), std::string::npos) << pw << "\n" << sim.journal;
        }
    }
}

// The one-line logon: the caller sees what they type, edits and all; the
// operator's screen and the journal show the names as edited and the
// password as '*'.
TEST(Call, TheOneLineLogonsPasswordStaysOffTheOperatorsSide) {
    HostSim sim;
    // The backspace removes the x, so the line reads Mary Jones secret and the logon succeeds.
    call(sim, {{kFirstName, "Mary Jonx\bes secret\r"}, {"Select : ", kGoodbye}});
    end_after_restart(sim);
    ASSERT_TRUE(sim.run()) << sim.modem.caller_view();
    EXPECT_NE(sim.modem.caller_view().find(kFirstName + "Mary Jonx\b \bes secret\r\n"),
              std::string::npos)
        << sim.modem.caller_view();
    // The line ends on both sides make this a whole line, so the journal holds the names after
    // editing with nothing of the x.
    EXPECT_NE(sim.journal.find("\n" + kFirstName + "Mary Jones ******\n"), std::string::npos)
        << sim.journal;
    EXPECT_EQ(sim.echoed.find("secret"), std::string::npos) << sim.echoed;
    EXPECT_EQ(sim.journal.find("secret"), std::string::npos) << sim.journal;
}

TEST(Call, SilenceAtTheFirstNamePromptEndsTheCallAfterAMinuteWithoutARecord) {
    HostSim sim;
    int64_t prompt_ms = 0;
    // The empty dialogue lets this test put its own step at the prompt, where it notes the time
    // and sends nothing.
    call(sim, {});
    sim.line.expect(kFirstName).then([&](auto&) { prompt_ms = sim.tm.now_ms(); });
    end_after_restart(sim);
    ASSERT_TRUE(sim.run());
    ASSERT_FALSE(sim.line.dtr_changes().empty());
    int64_t drop_ms = 0;
    // The first fall of DTR after the prompt is the end of this call; earlier ones do not count
    // and the port's closing comes later. Without such a fall drop_ms stays 0 and the lower bound
    // fails.
    for (const auto& [at, on] : sim.line.dtr_changes()) {
        if (!on && at > prompt_ms) {
            drop_ms = at;
            break;
        }
    }
    // 60 s of silence, then 2 s for the modem's last words.
    EXPECT_GE(drop_ms - prompt_ms, 61800);
    EXPECT_LT(drop_ms - prompt_ms, 62500);
    EXPECT_FALSE(sim.exists("KORVANEL.LOG"));
    EXPECT_FALSE(sim.exists("KORVANEL.TMP"));
}

TEST(Call, SilenceAtTheMenu) {
    // The second case needs the carrier check off: the host then does not act on the hang-up and
    // must run into the same time-out as with a silent caller.
    const struct {
        const char* name;
        const char* carrier_cfg;
        bool hang_up;
        const char* logoff;
    } cases[] = {
        // With the carrier checked, a caller who hangs up ends the call at
        // once (tests/sim/dropped_caller_test.cpp).
        {"carrier checked and present", "CARRIER:Y\n", false, "\tFell asleep on <T>\r\n"},
        {"carrier not checked", "CARRIER:N\n", true, "\tFell asleep on <T>\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string cfg = kvtest::kSimConfig;
        // 10 is the length of the CARRIER line with its line end; the first case puts the same
        // text back.
        cfg.replace(cfg.find("CARRIER:Y\n"), 10, c.carrier_cfg);
        HostSim sim(cfg);
        int64_t menu_ms = 0;
        call(sim, {{kFirstName, "mary jones secret\r"}});
        sim.line.expect("Select : ").then([&](auto&) {
            menu_ms = sim.tm.now_ms();
            if (c.hang_up)
                sim.modem.caller_hangs_up();
        });
        end_after_restart(sim);
        ASSERT_TRUE(sim.run());
        EXPECT_EQ(log_shape(sim.log()),
                  "\r\nMARY JONES on at 2400 on <T>\r\n" + std::string(c.logoff));
        // The bell after the silence; a caller who hung up sent NO CARRIER,
        // which was read as two short command lines first.
        const std::string& sent = sim.line.from_uart();
        // 9 is the length of the prompt. The bell must follow the last prompt directly, so nothing
        // was typed or echoed at the menu that timed out.
        EXPECT_EQ(sent.find("\r\n\r\n\a", sent.rfind("Select : ")), sent.rfind("Select : ") + 9);
        // Just a lower bound, as menu_ms is the time of the first menu and the hang-up case goes
        // through further prompts before the silence.
        EXPECT_GE(sim.line.dtr_changes().back().first - menu_ms, 120000);
    }
}

TEST(Call, ALocalLogonWithAnEmptyFirstNameEndsTheHost) {
    HostSim sim;
    // The first Enter starts the local logon, the second is the empty name. Over the line an empty
    // name is asked again; here it ends the host, so the script has no ESC.
    sim.after_init().then(HostSim::keys("\r\r"));
    ASSERT_TRUE(sim.run());
    EXPECT_EQ(sim.result, 0);
    EXPECT_EQ(sim.modem.commands().size(), 2u);  // reset and init: no answer, no restart
    EXPECT_FALSE(sim.exists("KORVANEL.LOG"));
    EXPECT_NE(sim.echoed.find(kFirstName), std::string::npos);
    EXPECT_EQ(sim.modem.caller_view(), "");
}

TEST(Call, ALocalCallIsLoggedAsLocalAndLeavesTheModemAlone) {
    HostSim sim;
    // The first Enter opens the logon and the rest is typed ahead. No restart follows on the line,
    // so 200 s of waiting stand in for it before ESC.
    sim.after_init().then(HostSim::keys("\rmary jones secret\rG\r")).wait(200000);
    sim.escape();
    ASSERT_TRUE(sim.run());
    EXPECT_EQ(log_shape(sim.log()),
              "\r\nMARY JONES on locally on <T>\r\n\tOff normally on <T>\r\n");
    EXPECT_EQ(sim.modem.commands().size(), 2u);
    // Compares all that the host put on the line, not just commands: no text of the local call may
    // reach the modem.
    EXPECT_EQ(sim.line.from_uart(), "ATZ\rAT&F&C1&D2\r");
}

TEST(Call, ExpertModeLastsToTheEndOfTheCallAndTheNextCallRecordComesFirst) {
    HostSim sim;
    call(sim,
         {{kFirstName, "mary jones secret\r"}, {"Select : ", "X\r"}, {kExpertPrompt, kGoodbye}});
    sim.line.expect("AT\r").wait(4000);  // past the flush after the call
    sim.ring();
    sim.line.expect(kFirstName).send("sam sysop root\r").expect("Select : ").send(kGoodbye);
    end_after_restart(sim);
    ASSERT_TRUE(sim.run());
    const std::string& view = sim.modem.caller_view();
    // kAnswered begins with the ten dots of an answer, so its last occurrence splits the view into
    // the two calls.
    const size_t second = view.rfind(kAnswered);
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(count(view.substr(0, second), kExpertPrompt), 1);
    const std::string second_call = kAnswered + "sam sysop root\r\n\r\n" + kMenu + "G\r\n";
    // The full menu directly after the second logon shows that expert mode went with the first
    // call.
    EXPECT_EQ(view.substr(second, second_call.size()), second_call);
    EXPECT_EQ(log_shape(sim.log()),
              "\r\nSAM SYSOP on at 2400 on <T>\r\n\tOff normally on <T>\r\n"
              "\r\nMARY JONES on at 2400 on <T>\r\n\tOff normally on <T>\r\n");
}

TEST(Call, TheTimeLineAndItsLookalikes) {
    HostSim sim;
    call(sim, {{kFirstName, "mary jones secret\r"}});
    for (const char* line : {"time", "Time", "TIME"})
        sim.line.expect("Select : ")
            .send(std::string(line) + "\r")
            .expect("Press <ENTER> to Continue...")
            .send("\r");
    // TIMES and TIME 1 are T with an argument: no such file, then the pause.
    for (const char* line : {"TIMES", "TIME 1"})
        sim.line.expect("Select : ")
            .send(std::string(line) + "\r")
            .expect("Press <ENTER> to Continue...")
            .send("\r");
    sim.line.expect("Select : ").send("X\r");
    sim.line.expect("Select One (? for Help) : ").send("time\r");
    sim.line.expect("Select One (? for Help) : ").send(kGoodbye);
    end_after_restart(sim);
    ASSERT_TRUE(sim.run());
    const std::string& view = sim.modem.caller_view();
    EXPECT_EQ(count(view, "\r\n\r\n\tCurrent system time is : "), 4);
    // The date's own line feed goes out bare; expert mode does not pause.
    EXPECT_NE(view.find("\tCurrent system time is : Mon Jan 05 12:00:"), std::string::npos);
    EXPECT_NE(view.find(" 2026\n\r\n" + kExpertPrompt), std::string::npos);
    // Three time lines plus two failed T commands; the fourth time line adds none.
    EXPECT_EQ(count(view, "Press <ENTER> to Continue..."), 5);
    EXPECT_EQ(count(view, "ERROR!! MES not found!!"), 1);
    EXPECT_EQ(count(view, "ERROR!! ME 1 not found!!"), 1);
}

TEST(Call, TheUserListAsksAfterTheTwentyFirstName) {
    std::string cfg = kvtest::kSimConfig;
    // Adds 22 accounts to the three of the configuration, so the number in each name is also its
    // place in the list and User25 is the last.
    for (int i = 4; i <= 25; ++i)
        cfg += "USER:User" + std::to_string(i) + " Number" + std::to_string(i) + " pw 1\n";
    HostSim sim(cfg);
    call(sim, {{kFirstName, "mary jones secret\r"}, {"Select : ", "V\r"}});
    // The host asks after names 21 to 24 but not after the last one, which makes four questions;
    // Enter takes the default, to go on.
    for (int i = 0; i < 4; ++i)
        sim.line.expect("\t\tContinue? ({Y}/[N]) ").send("\r");
    sim.line.expect("Press <ENTER> to Continue...").send("\r");
    sim.line.expect("Select : ").send("V\r").expect("Continue? ({Y}/[N]) ").send("N\r");
    sim.line.expect("Press <ENTER> to Continue...").send("\r").expect("Select : ").send(kGoodbye);
    end_after_restart(sim);
    ASSERT_TRUE(sim.run());
    const std::string& view = sim.modem.caller_view();
    // The heading begins each list, so the text between the two headings is the first list with
    // its four questions.
    const size_t first = view.find("\t\tCurrent User list : ");
    const size_t second = view.find("\t\tCurrent User list : ", first + 1);
    ASSERT_NE(second, std::string::npos);
    const std::string list = view.substr(first, second - first);
    EXPECT_EQ(count(list, "Continue?"), 4);
    EXPECT_NE(list.find("\t\tMary Jones\r\n"), std::string::npos);
    EXPECT_NE(list.find("\t\tUser21 Number21\r\n\t\tContinue?"), std::string::npos);
    EXPECT_NE(list.find("\t\tUser25 Number25\r\n\t\tPress <ENTER>"), std::string::npos);
    EXPECT_EQ(list.find("secret"), std::string::npos);
    // N after the 21st name ends the list there.
    EXPECT_EQ(view.find("User22", second), std::string::npos);
}

TEST(Call, TheUserListRefusesALevelBelowView) {
    HostSim sim;
    // The refusal pauses like a completed command, so the script needs an Enter before the menu
    // returns.
    call(sim, {{kFirstName, "vic low none\r"},
               {"Select : ", "v\r"},
               {"Press <ENTER> to Continue...", "\r"},
               {"Select : ", kGoodbye}});
    end_after_restart(sim);
    ASSERT_TRUE(sim.run());
    EXPECT_NE(sim.modem.caller_view().find(
                  "v\r\n\r\n\r\n\r\n\a\tSorry! Insufficient security to view User list.\r\n\r\n"),
              std::string::npos);
}

TEST(Call, WarmBootNeedsTheBootLevel) {
    // Mary (level 5) is below BOOT:10: W does nothing and the menu returns.
    HostSim low;
    call(low, {{kFirstName, "mary jones secret\r"}, {"Select : ", "W\r"}, {"Select : ", kGoodbye}});
    end_after_restart(low);
    ASSERT_TRUE(low.run());
    EXPECT_EQ(count(low.modem.caller_view(), "Select : "), 2);
    EXPECT_EQ(log_shape(low.log()),
              "\r\nMARY JONES on at 2400 on <T>\r\n\tOff normally on <T>\r\n");

    // Sam (level 10): goodbye, hang-up, the record closed, the file read again.
    HostSim sim;
    call(sim, {{kFirstName, "sam sysop root\r"}});
    // The file is replaced while Sam is at the menu and before w is sent, so a fourth account can
    // come only from reading it again.
    sim.line.expect("Select : ").then([&](auto&) {
        sim.put("KORVANEL.CFG", std::string(kvtest::kSimConfig) + "USER:New Caller pw 2\n");
    });
    sim.line.send("w\r");
    end_after_restart(sim);
    ASSERT_TRUE(sim.run());
    EXPECT_EQ(sim.result, 0);
    EXPECT_EQ(log_shape(sim.log()),
              "\r\nSAM SYSOP on at 2400 on <T>\r\n\tWarm Boot executed on <T>\r\n");
    EXPECT_EQ(host_config.user_count, 4);
    int drops = 0;
    for (const auto& [at, on] : sim.line.dtr_changes())
        drops += on ? 0 : 1;
    EXPECT_EQ(drops, 3);  // the command's hang-up, the call's end, and the port's closing
}

}  // namespace

namespace {

TEST(Call, AnyBytesAtThePromptsEndTheCallNormally) {
    std::string all_bytes;  // every value; a CR would end the line early
    std::string ignored;    // what a field ignores: controls (not CR, BS) and 0x7F..0xFF
    // Printable characters stay out of ignored, because they would become part of the name;
    // backspace and CR stay out as they act on the line.
    for (int b = 0; b < 256; ++b) {
        if (b != '\r')
            all_bytes += static_cast<char>(b);
        if ((b < 0x20 && b != '\r' && b != '\b') || b > 0x7E)
            ignored += static_cast<char>(b);
    }
    const struct {
        const char* name;
        std::string at_name;  // typed into the first-name field before the logon line
        std::string at_menu;  // a whole menu line
    } cases[] = {
        {"every byte value", ignored, all_bytes},
        {"telnet and ANSI sequences", "\xff\xfb\x01\xff\xfd\x03\x1b\x1b\x1b",
         "\x1b[A\x1b[B\xff\xff"},
        {"2,000 bytes at once", std::string(2000, '\xff'), std::string(2000, 'A')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostSim sim;
        sim.after_init();
        sim.ring();
        // Bytes sent while the host is still printing the dots are flushed.
        sim.line.expect("...").send(all_bytes + "\r");
        sim.line.expect(kFirstName).send(c.at_name + "mary jones secret\r");
        // Waiting for the prompt a second time shows that the odd line did not end the call.
        sim.line.expect("Select : ").send(c.at_menu + "\r").expect("Select : ").send(kGoodbye);
        end_after_restart(sim);
        ASSERT_TRUE(sim.run());
        EXPECT_EQ(sim.result, 0);
        EXPECT_EQ(log_shape(sim.log()),
                  "\r\nMARY JONES on at 2400 on <T>\r\n\tOff normally on <T>\r\n");
        // The caller's cursor never leaves the menu line's 70-character field.
        const std::string& view = sim.modem.caller_view();
        // A backspace counts -1 and every other character +1, so an erase echoed as back, blank,
        // back comes to -1. Counting starts behind the first prompt, 9 characters on, and stops at
        // the CR. Of the 2,000 letters sent at once no more than 70 may move the cursor.
        int column = 0;
        int widest = 0;
        for (size_t i = view.find("Select : ") + 9; i < view.size() && view[i] != '\r'; ++i) {
            column += view[i] == '\b' ? -1 : 1;
            widest = std::max(widest, column);
        }
        EXPECT_LE(widest, 70);
    }
}

}  // namespace
