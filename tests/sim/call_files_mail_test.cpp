// Whole calls through the command loop: the welcome and bulletin texts of
// the site, and two callers in a row, one leaving mail for the other with
// the files commands on the way, the other hearing of it, reading it and
// deleting it.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/host_sim.h"

namespace {

using kvtest::HostSim;
using kvtest::log_shape;

const std::string kFirstName = "    Enter First Name : ";
const std::string kEnter = "\t\tPress <ENTER> to Continue...";
const std::string kMenuTitle = "                          Korvanel V3.19 - Main Menu\r\n";
const std::string kSelect = "                Select : ";

void dialogue(HostSim& sim, const std::vector<std::pair<std::string, std::string>>& steps) {
    for (const auto& [wait_for, send] : steps)
        sim.line.expect(wait_for).send(send);
}

TEST(CallFilesMail, WelcomeLogonBulletinAndItsEnterThenTheMenu) {
    HostSim sim;
    sim.put("KORVANEL.WEL", "Welcome to the test site\r\nSecond line\r\n");
    sim.put("KORVANEL.BUL", "Bulletin: the line is new\r\n");
    sim.after_init();
    sim.ring();
    dialogue(sim, {{kFirstName, "mary jones secret\r"}, {kEnter, "\r"}, {kSelect, "G\rN\r"}});
    sim.line.expect("AT\r").wait(3000);
    sim.escape();
    ASSERT_TRUE(sim.run()) << sim.modem.caller_view();
    EXPECT_EQ(sim.result, 0);

    // The dots and the bell; the welcome text after its line end, the line
    // end after it and the one before the prompt; the logon line; the
    // bulletin after its line end, its Enter prompt with the input's line end
    // and its own; the menu.
    const std::string expected =
        "..........\r\n\r\n\a"
        "\r\nWelcome to the test site\r\nSecond line\r\n"
        "\r\n\r\n" +
        kFirstName + "mary jones secret\r\n\r\n" + "\r\nBulletin: the line is new\r\n" + kEnter +
        "\r\n\r\n" + "\r\n\r\n\r\n\r\n\r\n" + kMenuTitle;
    const std::string& view = sim.modem.caller_view();
    EXPECT_EQ(view.substr(0, expected.size()), expected);
    EXPECT_EQ(log_shape(sim.log()),
              "\r\nMARY JONES on at 2400 on <T>\r\n\tOff normally on <T>\r\n");
}

TEST(CallFilesMail, OneCallerLeavesMailThroughTheMenuAndTheNextReadsAndKillsIt) {
    HostSim sim(std::string(kvtest::kSimConfig) + "CHDIR:0\n");
    sim.drive.make_dir("C/FILES/TEXTS");
    sim.put("FILES/TEXTS/NOTES.TXT", "Meeting at noon\r\nIn room 4\r\n");
    sim.put("KORVANEL.BYE", "Goodbye!\r\n");
    std::string mailbox;  // Sam's mail file as Mary's call left it

    sim.after_init();
    sim.ring();
    dialogue(sim, {
                      {kFirstName, "mary jones secret\r"},
                      {kSelect, "C TEXTS\r"},
                      {kEnter, "\r"},
                      {kSelect, "L\r"},
                      {kEnter, "\r"},
                      {kSelect, "T notes.txt\r"},
                      {kEnter, "\r"},
                      {kSelect, "E P\r"},
                      {"to : ", "sam sysop\r"},
                      {" 1[", "See you at noon.\r"},
                      {" 2[", "Bring the notes.\r\r"},
                      {"line? : ", "S\r"},
                      {kSelect, "G\r"},
                      {"Korvanel?  ", "N\r"},
                  });
    sim.line.expect("AT\r").wait(4000);
    sim.ring();
    sim.line.expect(kFirstName)
        .then([&](auto&) { mailbox = sim.file("SAMSYSOP.KV"); })
        .send("sam sysop root\r");
    dialogue(sim, {
                      {kEnter, "\r"},
                      {kSelect, "T notes.txt\r"},
                      {kEnter, "\r"},
                      {kSelect, "R P\r"},
                      {kEnter, "\r"},
                      {kSelect, "K P\r"},
                      {"? : ", "Y\r"},
                      {kEnter, "\r"},
                      {kSelect, "G\r"},
                      {"Korvanel?  ", "N\r"},
                  });
    sim.line.expect("AT\r").wait(3000);
    sim.escape();
    ASSERT_TRUE(sim.run()) << sim.modem.caller_view();
    EXPECT_EQ(sim.result, 0);
    // Every prompt was answered: no two-minute time-out passed on the way.
    EXPECT_LT(sim.tm.now_ms() - pc::VirtualClock::kDefaultStartMs, 120000);

    const std::string& view = sim.modem.caller_view();
    const size_t second = view.rfind("..........");
    ASSERT_NE(second, std::string::npos);
    const std::string mary = view.substr(0, second);
    const std::string sam = view.substr(second);
    EXPECT_NE(mary.find("\t\tDirectory change successful"), std::string::npos) << mary;
    EXPECT_NE(mary.find("  Directory for C:\\FILES\\TEXTS\r\n\n"), std::string::npos) << mary;
    EXPECT_NE(mary.find("\tNOTES.TXT     28\t\r\n"), std::string::npos) << mary;
    EXPECT_NE(mary.find("Meeting at noon\r\nIn room 4\r\n"), std::string::npos) << mary;
    EXPECT_NE(mary.find("\r\nGoodbye!\r\n"), std::string::npos) << mary;
    EXPECT_EQ(mary.find("mail waiting"), std::string::npos);

    // The message on disk, with CR LF line ends and its terminator.
    EXPECT_EQ(log_shape(mailbox),
              "FROM: Mary Jones on <T>\r\n\r\n\r\nSee you at noon.\r\nBring the notes.\r\n.\r\n");

    // Sam's call starts in the start directory again.
    EXPECT_NE(sam.find("\t\t\aERROR!! notes.txt not found!!\r\n"), std::string::npos) << sam;
    EXPECT_NE(sam.find("\r\n\r\n\r\n\a\t\t>>> You have Personal mail waiting! <<<\r\n\r\n"),
              std::string::npos)
        << sam;
    EXPECT_NE(sam.find("FROM: Mary Jones on "), std::string::npos) << sam;
    EXPECT_NE(sam.find("See you at noon.\r\nBring the notes.\r\n"), std::string::npos) << sam;
    EXPECT_NE(sam.find("\t\t\t\tMail deleted. "), std::string::npos) << sam;
    EXPECT_FALSE(sim.exists("SAMSYSOP.KV"));
    EXPECT_EQ(log_shape(sim.log()),
              "\r\nSAM SYSOP on at 2400 on <T>\r\n\tOff normally on <T>\r\n"
              "\r\nMARY JONES on at 2400 on <T>\r\n\tOff normally on <T>\r\n");
}

// What a crash left of a mail save is seen to before the first call: a
// whole new mail file waiting beside its place takes it, and the scratch
// files of an earlier version's save are kept and named to the operator.
TEST(CallFilesMail, WhatACrashedSaveLeftIsPutRightAtStart) {
    HostSim sim;
    const std::string mail = "FROM: Sam Sysop on Fri Mar 05 14:07:09 1993\r\n\r\n\r\nhi\r\n.\r\n";
    sim.put(".PUBLIC.KV.kvnew", mail);
    sim.put("KORVANEL.MOL", "an old mail file");
    sim.after_init();
    sim.ring();
    dialogue(sim, {{kFirstName, "mary jones secret\r"},
                   {"There is Public mail to read", ""},
                   {kEnter, "\r"},
                   {kSelect, "G\rN\r"}});
    sim.line.expect("AT\r").wait(3000);
    sim.escape();
    ::testing::internal::CaptureStderr();
    const bool ran = sim.run();
    const std::string journal = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ran) << sim.modem.caller_view();
    EXPECT_EQ(sim.file("PUBLIC.KV"), mail);
    EXPECT_FALSE(sim.exists(".PUBLIC.KV.kvnew"));
    EXPECT_EQ(sim.file("KORVANEL.MOL"), "an old mail file");
    EXPECT_NE(journal.find("korvanel: C:\\PUBLIC.KV: finished its replacement"), std::string::npos)
        << journal;
    EXPECT_NE(journal.find("korvanel: C:\\KORVANEL.MOL holds mail"), std::string::npos) << journal;
}

}  // namespace
