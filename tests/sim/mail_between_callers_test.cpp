// Two calls in a row on one host: the first caller moves about, lists and
// types files and leaves mail for the second, who hears of it, reads it and
// deletes it. The commands run as the command loop dispatches them, with the
// menu line in the response buffer.
#include <gtest/gtest.h>

#include <string>

#include "config/tables.h"
#include "files/directory.h"
#include "files/text_view.h"
#include "mail/mail.h"
#include "support/files_call.h"

namespace {

using kvtest::FilesCall;

void command(FilesCall& call, const char* menu_line, void (*run)()) {
    call.menu_line(menu_line);
    ASSERT_TRUE(call.run(run)) << menu_line;
}

TEST(MailBetweenCallers, OneLeavesMailAndTheNextReadsIt) {
    FilesCall call;
    call.make_dir("FILES");
    call.put("FILES/NOTES.TXT", "Meeting at noon\r\n");
    call.put("KORVANEL.BYE", "Goodbye!\r\n");
    call_state.expert_mode = 1;  // no closing Enter prompts

    // Mary's call.
    call.caller(0);
    command(call, "C FILES", cmd_change_directory);
    EXPECT_STREQ(call_state.current_dir, "C:\\FILES");
    command(call, "L", cmd_list_directory);
    command(call, "T notes.txt", cmd_type_file);
    call.line().expect("to : ").send("sam sysop\r").expect(" 1[").send("See you at noon.\r\r");
    call.line().expect("line? : ").send("S\r");
    command(call, "E P", [] { enter_message(0); });
    call.line().expect("Korvanel?  ").send("N\r");
    ASSERT_TRUE(call.run([] { EXPECT_EQ(goodbye(), 0); }));
    const std::string mary = call.sent();
    EXPECT_NE(mary.find("\t\tDirectory change successful"), std::string::npos);
    EXPECT_NE(mary.find("  Directory for C:\\FILES\r\n\n"), std::string::npos);
    EXPECT_NE(mary.find("\tNOTES.TXT     17\t\r\n"), std::string::npos);
    EXPECT_NE(mary.find("Meeting at noon\r\n"), std::string::npos);
    EXPECT_NE(mary.find("\r\nGoodbye!\r\n"), std::string::npos);
    EXPECT_TRUE(call.exists("SAMSYSOP.KV"));

    // Sam's call starts in the start directory.
    call.go_to("C:\\");
    call.caller(1);
    call.line().expect("Continue...").send("\r");
    ASSERT_TRUE(call.run(mail_notice));
    command(call, "R P", read_mail);  // one message: no question
    call.line().expect("? : ").send("Y\r");
    command(call, "K P", kill_mail);
    const size_t before = call.sent().size();
    ASSERT_TRUE(call.run(mail_notice));
    const std::string sam = call.sent().substr(mary.size());
    EXPECT_EQ(call.sent().size(), before);  // nothing waits any more
    EXPECT_EQ(sam.find("\r\n\r\n\r\n\a\t\t>>> You have Personal mail waiting! <<<\r\n\r\n"), 0u);
    EXPECT_NE(sam.find("FROM: Mary Jones on "), std::string::npos);
    EXPECT_NE(sam.find("\r\n\r\n\r\nSee you at noon.\r\n\r\n"), std::string::npos);
    EXPECT_NE(sam.find("\t\t\t\tMail deleted. "), std::string::npos);
    EXPECT_FALSE(call.exists("SAMSYSOP.KV"));
}

}  // namespace
