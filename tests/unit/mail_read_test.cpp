// The R command: one kind of mail, message by message, with a pause every
// 21 lines and a question between messages.
#include <gtest/gtest.h>

#include <string>

#include "config/tables.h"
#include "mail/mail.h"
#include "support/files_call.h"

namespace {

using kvtest::FilesCall;

const std::string kEnter = "\t\tPress <ENTER> to Continue...\r\n\r\n";
const std::string kMenu =
    "\r\n\r\n"
    "                Select mail to read :\r\n\r\n"
    "                       [P]ersonal mail\r\n"
    "                       p[U]blic mail\r\n"
    "                       [C]omments to the SysOp\r\n\r\n"
    "                       Select One : ";
const std::string kFour = "\r\n\r\n\r\n\r\n";

// The echo is the character typed, or empty when the caller just pressed Enter.
std::string ask(const std::string& echo) {
    return "\t\tContinue? ({Y}/[N]) " + echo + "\r\n\r\n";
}

// The body has to end with its own line end, since the dot is added straight after it. With
// "one\r\n" the file ends in "one\r\n.\r\n"; with "one" it would end in "one.", which is no
// terminator.
std::string message(const std::string& from, const std::string& body) {
    return "FROM: " + from + " on Fri Mar 05 14:07:09 1993\r\n\r\n\r\n" + body + ".\r\n";
}

// What the caller sees of a message: its lines without the terminator,
// then the line end that stands for it.
std::string shown(const std::string& from, const std::string& body) {
    return "FROM: " + from + " on Fri Mar 05 14:07:09 1993\r\n\r\n\r\n" + body + "\r\n";
}

const std::string kThree = message("Ann Lee", "one\r\n") + message("Sam Sysop", "two\r\n") +
                           message("Mary Jones", "three\r\n");

// N stops after the first message and goes to the closing prompt, while Enter counts as yes and
// goes on. Three messages bring two questions, because none is asked after the last. The second
// half also gives the command in lower case.
TEST(ReadMail, ThreeMessagesWithNAndWithEnter) {
    {
        FilesCall call;
        call.put("PUBLIC.KV", kThree);
        call.menu_line("R U");
        call.line().expect("({Y}/[N]) ").send("N\r").expect("Continue...").send("\r");
        ASSERT_TRUE(call.run(read_mail));
        EXPECT_EQ(call.sent(),
                  "\r\n" + kFour + shown("Ann Lee", "one\r\n") + ask("N") + kFour + kEnter);
    }
    {
        FilesCall call;
        call.put("PUBLIC.KV", kThree);
        call.menu_line("r u");
        call.line().expect("({Y}/[N]) ").send("\r").expect("({Y}/[N]) ").send("\r");
        call.line().expect("Continue...").send("\r");
        ASSERT_TRUE(call.run(read_mail));
        EXPECT_EQ(call.sent(), "\r\n" + kFour + shown("Ann Lee", "one\r\n") + ask("") + kFour +
                                   shown("Sam Sysop", "two\r\n") + ask("") + kFour +
                                   shown("Mary Jones", "three\r\n") + kEnter);
    }
}

TEST(ReadMail, TheMenuAndEachKindsAnswer) {
    struct Case {
        const char* name;
        const char* menu_line;
        const char* typed;  // nullptr: silence
        int16_t caller;
        std::string said;
    };
    // The bell sounds in this refusal, unlike the one for the K command.
    const std::string sysop_only =
        "\r\n\r\n\a\tSorry - Insufficient security level for SysOp function.\r\n\r\n";
    // "RU" without a space does not count as a kind given, so the menu is shown. A wrong answer
    // still leads to the Enter prompt, but silence at the menu ends the command without it.
    const Case cases[] = {
        {"two characters ask", "RU", "u\r", 0,
         kMenu + "u\r\n\r\n" + "\r\n" + kFour + shown("Ann Lee", "hi\r\n") + kEnter},
        {"personal, none", "R", "P\r", 0,
         kMenu + "P\r\n\r\n\r\n\r\n\t\tSorry - no personal mail to read. \r\n\r\n" + kEnter},
        {"personal, his own", "R P", nullptr, 2,
         "\r\n" + kFour + shown("Sam Sysop", "hi\r\n") + kEnter},
        {"comments below the operator", "R C", nullptr, 0, sysop_only + kEnter},
        {"comments, none", "R C", nullptr, 1,
         "\r\n\r\n\t\tSorry - no comments to the SysOp to read. \r\n\r\n" + kEnter},
        {"any other answer", "R", "x\r", 0, kMenu + "x\r\n\r\n" + kEnter},
        {"silence", "R", nullptr, 0, kMenu + "\r\n\r\n"},
    };
    for (const auto& c : cases) {
        FilesCall call;
        call.put("PUBLIC.KV", message("Ann Lee", "hi\r\n"));
        // This is the mailbox of caller 2, so "R P" finds mail for him and none for caller 0.
        call.put("ANNLEE.KV", message("Sam Sysop", "hi\r\n"));
        call.caller(c.caller);
        call.menu_line(c.menu_line);
        if (c.typed != nullptr)
            call.line().expect("Select One : ").send(c.typed);
        call.line().expect("Continue...").send("\r");
        ASSERT_TRUE(call.run(read_mail)) << c.name;
        EXPECT_EQ(call.sent(), c.said) << c.name;
        // Looking for personal mail that does not exist must not leave an empty mailbox behind.
        EXPECT_FALSE(call.exists("MARYJONE.KV")) << c.name;
    }
}

TEST(ReadMail, ExpertModeAndALocalCall) {
    {
        FilesCall call;
        call_state.expert_mode = 1;
        // An unknown kind in expert mode ends the command without a word: no menu, no message, no
        // Enter prompt.
        call.menu_line("R x");
        ASSERT_TRUE(call.run(read_mail));
        EXPECT_EQ(call.sent(), "");
    }
    {
        FilesCall call(/*local=*/true);
        call.put("PUBLIC.KV", message("Ann Lee", "hi\r\n"));
        call.menu_line("R");
        // The first Enter completes the menu answer, the second one answers the closing prompt.
        call.rig.type("u\r\r");
        ASSERT_TRUE(call.run(read_mail));
        // The local echo holds a bare \n where the line gets \r\n.
        EXPECT_NE(call.rig.echoed.find("Select One : u\n\n\n\n\n\nFROM: Ann Lee"),
                  std::string::npos);
    }
}

TEST(ReadMail, TwentyBodyLinesPauseOnceAfterThe18th) {
    FilesCall call;
    std::string body;
    for (int i = 1; i <= 20; ++i)
        body += "line " + std::to_string(i) + "\r\n";
    call.put("COMMENTS.KV", message("Ann Lee", body));
    call.caller(1);
    call.menu_line("R C");
    // The first reply answers the pause within the message, the second the prompt that closes the
    // command.
    call.line().expect("Continue...").send("\r").expect("Continue...").send("\r");
    ASSERT_TRUE(call.run(read_mail));
    std::string first18;
    std::string last2;
    for (int i = 1; i <= 20; ++i)
        (i <= 18 ? first18 : last2) += "line " + std::to_string(i) + "\r\n";
    EXPECT_EQ(call.sent(), "\r\n" + kFour +
                               "FROM: Ann Lee on Fri Mar 05 14:07:09 1993\r\n\r\n\r\n" + first18 +
                               kEnter + last2 + "\r\n" + kEnter);
}

TEST(ReadMail, DamagedMailFilesReadToTheirEnd) {
    struct Case {
        const char* name;
        std::string file;
        std::string said;
    };
    const std::string wide(300, 'w');
    // A dot at the start of a line is enough to end a message: ".after" is not shown, and the "."
    // behind it then counts as a second, empty message, hence the question. The 300 characters
    // come out as 83 + 83 + 83 + 6 = 255 and then 45, so a long line is taken in pieces of 255 and
    // each piece is broken after 83.
    const Case cases[] = {
        {"no terminator, no final line end", "FROM: x\r\n\r\n\r\nbody",
         "FROM: x\r\n\r\n\r\nbody\r\n"},
        {"a dot line in the middle ends the message early",
         "FROM: x\r\n\r\n\r\nbefore\r\n.after\r\n.\r\n",
         "FROM: x\r\n\r\n\r\nbefore\r\n\r\n" + ask("") + kFour + "\r\n"},
        {"a terminator alone", ".\r\n", "\r\n"},
        {"a line of 300 characters", wide + "\r\n.\r\n",
         std::string(83, 'w') + "\r\n" + std::string(83, 'w') + "\r\n" + std::string(83, 'w') +
             "\r\n" + std::string(6, 'w') + "\r\n" + std::string(45, 'w') + "\r\n\r\n"},
    };
    for (const auto& c : cases) {
        FilesCall call;
        call.put("PUBLIC.KV", c.file);
        call.menu_line("R U");
        // Answers each question between messages with Enter as soon as its question mark goes out,
        // so the cases need not say how many questions they bring. The closing prompt has no
        // question mark and gets its own reply below.
        call.line().on_byte = [](kvtest::ScriptedLine& l, uint8_t b) {
            if (b == '?')
                l.push("\r");
        };
        call.line().expect("Continue...").send("\r");
        ASSERT_TRUE(call.run(read_mail)) << c.name;
        EXPECT_EQ(call.sent(), "\r\n" + kFour + c.said + kEnter) << c.name;
    }
}

}  // namespace
