// The new-mail notice after logon and the goodbye dialogue at the end of a call.
#include <gtest/gtest.h>

#include <string>

#include "config/tables.h"
#include "mail/mail.h"
#include "support/files_call.h"

namespace {

using kvtest::FilesCall;

const std::string kEnter = "\t\tPress <ENTER> to Continue...\r\n\r\n";
const std::string kMessage = "FROM: Ann Lee on Fri Mar 05 14:07:09 1993\r\n\r\n\r\nHi\r\n.\r\n";
// The bell is not part of this text: the expected strings put it ahead of the personal line, once,
// and leave it out when no personal mail waits.
const std::string kPersonal = "\t\t>>> You have Personal mail waiting! <<<\r\n\r\n";
const std::string kPublic = "\t\t     There is Public mail to read\r\n\r\n";
const std::string kComments = "\t\t   There are SysOp Comments to read\r\n\r\n";

TEST(MailNotice, TellsEachWaitingKindInOrderWithOneBell) {
    struct Case {
        const char* name;
        int16_t caller;
        bool personal, pub, comments;
        std::string expected;
    };
    // The first case has comments waiting too, but caller 0 is below the operator's level and
    // hears nothing of them. With nothing to tell, the expected text is empty: no line ends and no
    // Enter prompt.
    const Case cases[] = {
        {"personal and public", 0, true, true, true,
         "\r\n\r\n\r\n\a" + kPersonal + kPublic + kEnter},
        {"public only", 0, false, true, false, "\r\n\r\n\r\n" + kPublic + kEnter},
        {"comments below the operator", 0, false, false, true, ""},
        {"comments for the operator", 1, false, false, true, "\r\n\r\n\r\n" + kComments + kEnter},
        {"all three for the operator", 1, true, true, true,
         "\r\n\r\n\r\n\a" + kPersonal + kPublic + kComments + kEnter},
        {"none", 1, false, false, false, ""},
    };
    for (const auto& c : cases) {
        FilesCall call;
        call.caller(c.caller);
        // The mailbox is the caller's name without the space, cut to eight characters: Mary Jones
        // gives MARYJONE.
        const std::string box = c.caller == 0 ? "MARYJONE.KV" : "SAMSYSOP.KV";
        if (c.personal)
            call.put(box, kMessage);
        if (c.pub)
            call.put("PUBLIC.KV", kMessage);
        if (c.comments)
            call.put("COMMENTS.KV", kMessage);
        call.put("ANNLEE.KV", kMessage);  // somebody else's
        // Scripted for all cases; where no notice is sent the text never comes and the reply stays
        // unused.
        call.line().expect("Continue...").send("\r");
        ASSERT_TRUE(call.run(mail_notice)) << c.name;
        EXPECT_EQ(call.sent(), c.expected) << c.name;
    }
}

TEST(MailNotice, HomeDirectoryBelowTheRoot) {
    FilesCall call;
    call.make_dir("HOST");
    // Set once the FilesCall exists, so that its own set-up cannot overwrite it.
    std::snprintf(call_state.home_dir, sizeof call_state.home_dir, "C:\\HOST\\");
    call.put("PUBLIC.KV", kMessage);  // in the root, not the home directory
    ASSERT_TRUE(call.run(mail_notice));
    EXPECT_EQ(call.sent(), "");
    // Lower case on purpose: the mail file has to be found as DOS would find it, whatever the case
    // of its name.
    call.put("HOST/public.kv", kMessage);
    call.line().expect("Continue...").send("\r");
    ASSERT_TRUE(call.run(mail_notice));
    EXPECT_EQ(call.sent(), "\r\n\r\n\r\n" + kPublic + kEnter);
}

const std::string kQuestion =
    "\r\n\r\n    Leave a comment to the SysOp ([Y]/{N}) or [R]eturn to Korvanel?  ";
const std::string kFive = "\r\n\r\n\r\n\r\n\r\n";

// The answer is echoed as typed, and the goodbye file, though present, is not shown.
TEST(Goodbye, ReturnGoesBackWithoutMore) {
    for (const char* answer : {"R\r", "r\r"}) {
        FilesCall call;
        call.put("KORVANEL.BYE", "Bye!\r\n");
        call.line().expect("Korvanel?  ").send(answer);
        // Starts at 9, which goodbye is not expected to return, so the check cannot pass on a
        // value left over from here.
        int16_t result = 9;
        ASSERT_TRUE(call.run([&] { result = goodbye(); }));
        EXPECT_EQ(result, -1);
        EXPECT_EQ(call.sent(), kQuestion + answer[0] + "\r\n");
    }
}

TEST(Goodbye, NoEnterOrSilenceShowTheGoodbyeTextAndPause) {
    struct Case {
        const char* name;
        const char* answer;
        std::string echo;
        int64_t min_ms;
    };
    // An answer costs just the closing pause of 5000 ms. Silence first waits out the question, so
    // 60000 + 5000 = 65000 ms; the check below allows up to two seconds more.
    const Case cases[] = {
        {"N", "N\r", "N", 5000},
        {"Enter", "\r", "", 5000},
        {"other", "x\r", "x", 5000},
        {"silence", nullptr, "", 65000},
    };
    for (const auto& c : cases) {
        FilesCall call;
        call.put("KORVANEL.BYE", "Bye!\r\n");
        if (c.answer != nullptr)
            call.line().expect("Korvanel?  ").send(c.answer);
        const int64_t start = call.rig.now_ms();
        int16_t result = 9;
        ASSERT_TRUE(call.run([&] { result = goodbye(); })) << c.name;
        EXPECT_EQ(result, 0) << c.name;
        EXPECT_GE(call.rig.now_ms() - start, c.min_ms) << c.name;
        EXPECT_LT(call.rig.now_ms() - start, c.min_ms + 2000) << c.name;
        EXPECT_EQ(call.sent(), kQuestion + c.echo + "\r\n" + kFive + "\r\nBye!\r\n" + kFive)
            << c.name;
        // The pause began once the goodbye text had left.
        const auto ends = call.rig.sent_times('\n');
        // The last line end sent belongs to the five that follow the goodbye text, so the whole
        // pause is measured after them.
        EXPECT_GE(call.rig.now_ms() - ends.back(), 5000) << c.name;
    }
}

TEST(Goodbye, WithoutAGoodbyeFileOnlyTheLineEnds) {
    FilesCall call;
    call.line().expect("Korvanel?  ").send("n\r");
    ASSERT_TRUE(call.run([] { EXPECT_EQ(goodbye(), 0); }));
    // The two runs of five line ends meet directly. The extra line end before "Bye!" in the other
    // tests comes with the file's text and is missing here.
    EXPECT_EQ(call.sent(), kQuestion + "n\r\n" + kFive + kFive);
}

TEST(Goodbye, YesLeavesACommentThenSaysGoodbye) {
    struct Case {
        const char* menu_answer;
        bool saved;
    };
    for (const Case c : {Case{"S\r", true}, Case{"A\r", false}}) {
        FilesCall call;
        call.put("KORVANEL.BYE", "Bye!\r\n");
        call.line().expect("Korvanel?  ").send("Y\r").expect(" 1[").send("Thanks\r\r");
        call.line().expect("line? : ").send(c.menu_answer);
        ASSERT_TRUE(call.run([] { EXPECT_EQ(goodbye(), 0); }));
        // S stores the comment and A drops it, yet both go on to the same goodbye.
        EXPECT_EQ(call.exists("COMMENTS.KV"), c.saved);
        const std::string& sent = call.sent();
        const std::string tail = "line? : " + std::string(1, c.menu_answer[0]) + "\r\n\r\n" +
                                 kFive + "\r\nBye!\r\n" + kFive;
        // Needed before the substr below: with a shorter text the subtraction would wrap round and
        // substr would throw.
        ASSERT_GE(sent.size(), tail.size());
        EXPECT_EQ(sent.substr(sent.size() - tail.size()), tail);
        EXPECT_NE(sent.find("Korvanel?  Y\r\n\r\n\r\n\r\n\r\n      Enter the text"),
                  std::string::npos);
    }
}

}  // namespace
