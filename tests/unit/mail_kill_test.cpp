// The K command: a whole mail file deleted after one confirmation, public
// messages and comments only by callers at the operator's level.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "config/tables.h"
#include "mail/mail.h"
#include "support/files_call.h"

namespace {

using kvtest::FilesCall;

const std::string kEnter = "\t\tPress <ENTER> to Continue...\r\n\r\n";
const std::string kMenu =
    "\r\n\r\n"
    "                Select mail to delete :\r\n\r\n"
    "                       [P]ersonal mail (yours)\r\n"
    "                       p[U]blic mail\r\n"
    "                       [C]omments to the SysOp\r\n\r\n"
    "                       Select One : ";
// The line with a single dot ends a message in a mail file.
const std::string kMail = "FROM: x\r\n\r\n\r\nhi\r\n.\r\n";
const std::string kConfirm = " Continue ([Y]/{N}) ? : ";
const std::string kDeleted = "\t\t\t\tMail deleted. \r\n\r\n\r\n";
const std::string kSysopOnly =
    "\tSorry - Insufficient security level for SysOp function.\r\n\r\n\r\n";

// The two answers are scripted separately, because a command line such as "K P" skips the menu
// while a bare "K" shows it.
struct Case {
    const char* name;
    const char* menu_line;
    const char* kind_answer;  // at the menu, nullptr: none asked or silence
    const char* confirm;      // nullptr: none asked or silence
    int16_t caller;
    std::string said;  // after the first three line ends, before the Enter prompt
    const char* gone;  // the file deleted, or nullptr
};

// Callers 0 and 2 are below the operator's level and caller 1 has it. MARYJONE.KV belongs to
// caller 0, so caller 2 finds no personal mail although that file is there.
TEST(KillMail, EveryAnswerAndLevel) {
    const std::string personal = "    Ready to delete ALL of your Personal mail. " + kConfirm;
    const std::string pub = "\tReady to delete ALL Public messages. " + kConfirm;
    const std::string comments = "\tReady to delete ALL SysOp Comments. " + kConfirm;
    // Y in either case deletes. N, Enter and silence all keep the file, and the last two send the
    // same text, as there is no character to echo. A caller below the operator's level is refused
    // before any confirmation is asked.
    const Case cases[] = {
        {"own personal, Y", "K P", nullptr, "Y\r", 0, personal + "Y\r\n\r\n\r\n" + kDeleted,
         "MARYJONE.KV"},
        {"own personal, y from the menu", "K", "p\r", "y\r", 0,
         kMenu + "p\r\n\r\n" + personal + "y\r\n\r\n\r\n" + kDeleted, "MARYJONE.KV"},
        {"N", "K P", nullptr, "N\r", 0, personal + "N\r\n\r\n\r\n", nullptr},
        {"ENTER", "K P", nullptr, "\r", 0, personal + "\r\n\r\n\r\n", nullptr},
        {"silence", "K P", nullptr, nullptr, 0, personal + "\r\n\r\n\r\n", nullptr},
        {"nothing of his own", "K P", nullptr, nullptr, 2,
         "\t\tNo Personal mail to delete.\r\n\r\n", nullptr},
        {"public one level too low", "K U", nullptr, nullptr, 0, kSysopOnly, nullptr},
        {"comments one level too low", "K C", nullptr, nullptr, 0, kSysopOnly, nullptr},
        {"public at the operator's level", "K U", nullptr, "Y\r", 1,
         pub + "Y\r\n\r\n\r\n" + kDeleted, "PUBLIC.KV"},
        {"comments at the operator's level", "K c", nullptr, "y\r", 1,
         comments + "y\r\n\r\n\r\n" + kDeleted, "COMMENTS.KV"},
        {"no comments", "K C", nullptr, nullptr, 1, "\t\tNo SysOp Comments to delete.\r\n\r\n",
         nullptr},
        {"another answer", "K", "x\r", nullptr, 1, kMenu + "x\r\n\r\n", nullptr},
        {"silence at the menu", "K", nullptr, nullptr, 1, kMenu + "\r\n\r\n", nullptr},
    };
    for (const auto& c : cases) {
        FilesCall call;
        call.put("MARYJONE.KV", kMail);
        call.put("PUBLIC.KV", kMail);
        // The name of this case steers the set-up here and the check at the end of the loop, so
        // renaming it means changing all three places.
        if (std::string(c.name) != "no comments")
            call.put("COMMENTS.KV", kMail);
        call.caller(c.caller);
        call.menu_line(c.menu_line);
        // Replies are scripted in the order the prompts come. Where a case has nullptr and the
        // prompt still appears, nothing is sent and the prompt has to run out by itself.
        if (c.kind_answer != nullptr)
            call.line().expect("Select One : ").send(c.kind_answer);
        // The "? : " fits the confirmation but not the menu, whose prompt ends in "One : " without
        // a question mark.
        if (c.confirm != nullptr)
            call.line().expect("? : ").send(c.confirm);
        call.line().expect("Continue...").send("\r");
        ASSERT_TRUE(call.run(kill_mail)) << c.name;
        EXPECT_EQ(call.sent(), "\r\n\r\n\r\n" + c.said + kEnter) << c.name;
        for (const char* f : {"MARYJONE.KV", "PUBLIC.KV", "COMMENTS.KV"}) {
            // A file may be missing for two reasons: this case deleted it, or it was never put
            // there. Checking all three names also shows that the other kinds of mail are left
            // alone.
            const bool should_exist =
                (c.gone == nullptr || std::string(c.gone) != f) &&
                !(std::string(c.name) == "no comments" && std::string(f) == "COMMENTS.KV");
            EXPECT_EQ(call.exists(f), should_exist) << c.name << " " << f;
        }
    }
}

// A POSIX unlink goes by the directory's permissions, not the file's, so mode 0444 matters here as
// the DOS read-only state that makes the removal fail. The caller must then be told so, and the
// file must remain.
TEST(KillMail, ARemovalThatFailsKeepsTheMail) {
    FilesCall call;
    call.put("MARYJONE.KV", kMail);
    ::chmod(call.drive.host("C/MARYJONE.KV").c_str(), 0444);
    // In expert mode the closing Enter prompt is left out, so no reply to it is scripted and the
    // expected text stops after the message.
    call_state.expert_mode = 1;
    call.menu_line("K P");
    call.line().expect("? : ").send("Y\r");
    ASSERT_TRUE(call.run(kill_mail));
    EXPECT_EQ(call.sent(), "\r\n\r\n\r\n    Ready to delete ALL of your Personal mail. " +
                               kConfirm + "Y\r\n\r\n\r\n\t\t\tMail not deleted. \r\n\r\n\r\n");
    EXPECT_TRUE(call.exists("MARYJONE.KV"));
}

TEST(KillMail, AfterKillingPublicMailNobodyHearsOfIt) {
    FilesCall call;
    call.put("PUBLIC.KV", kMail);
    call.caller(1);
    call.menu_line("K U");
    call.line().expect("? : ").send("Y\r").expect("Continue...").send("\r");
    ASSERT_TRUE(call.run(kill_mail));
    // What was sent adds up over several runs of one FilesCall. This length marks where the kill
    // ended, so the later checks look just at what mail_notice and read_mail add.
    const size_t before = call.sent().size();
    // The caller has no personal mail and there are no comments, so with PUBLIC.KV gone the notice
    // has nothing to tell and sends not even a line end.
    ASSERT_TRUE(call.run(mail_notice));
    EXPECT_EQ(call.sent().size(), before);
    call.menu_line("R U");
    call.line().expect("Continue...").send("\r");
    ASSERT_TRUE(call.run(read_mail));
    EXPECT_EQ(call.sent().substr(before),
              "\r\n\r\n\t\tSorry - no public mail to read. \r\n\r\n" + kEnter);
}

TEST(KillMail, ALocalCallAnswersAtTheKeyboard) {
    FilesCall call(/*local=*/true);
    call.put("MARYJONE.KV", kMail);
    call.menu_line("K");
    // The keys in order: p and Enter at the menu, y and Enter at the confirmation, then Enter for
    // the closing prompt.
    call.rig.type("p\ry\r\r");
    ASSERT_TRUE(call.run(kill_mail));
    EXPECT_FALSE(call.exists("MARYJONE.KV"));
    // On a local call the text is looked for in what the console echoed, not in what went out on
    // the line.
    EXPECT_NE(call.rig.echoed.find("Mail deleted."), std::string::npos);
}

}  // namespace
