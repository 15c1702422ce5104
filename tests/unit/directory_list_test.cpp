// The L command: subdirectories five to a line, files three to a line with
// their sizes, tab-aligned, and "Continue?" after every 20 or so lines.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "config/tables.h"
#include "files/directory.h"
#include "support/files_call.h"

namespace {

using kvtest::FilesCall;

// Builds small directory trees on a mounted drive, runs the list command and compares the bytes
// sent, tabs and line ends included. Most tests expect one exact text put together from the
// helpers below: a heading, the subdirectories, the files heading, the files and the closing Enter
// prompt. The paging tests use far larger directories, so they search the sent text and count
// lines or questions instead. A scripted answer has to match the prompt it waits for, since the
// listing stops there until an answer or a time-out.
const std::string kEnter = "\t\tPress <ENTER> to Continue...\r\n\r\n";
const std::string kFilesHeading = "\n  Files : \r\n";

// Some lines here end in a bare line feed after an earlier CR LF, so the bytes must not be
// normalised to CR LF.
std::string heading(const std::string& dir) {
    return "\r\n\r\n\r\n  Directory for " + dir + "\r\n\n  Sub-Directories : \r\n";
}

std::string ask(const std::string& echo) {
    return "\t\tContinue? ({Y}/[N]) " + echo + "\r\n\r\n";
}

TEST(ListDirectory, OnlyDotAndDotDot) {
    FilesCall call;
    call.line().expect("Continue...").send("\r");
    ASSERT_TRUE(call.run(cmd_list_directory));
    EXPECT_EQ(call.sent(),
              heading("C:\\") + "\t.\t\t..\t\t\r\n" + kFilesHeading + "\r\n\r\n" + kEnter);
}

TEST(ListDirectory, FiveSubdirectoriesFillALineAndAnEmptyOneFollows) {
    FilesCall call;
    for (const char* d : {"AAA", "BBBBBBBB", "CC"})
        call.make_dir(d);
    call.put("X.TXT", "12345");
    call.line().expect("Continue...").send("\r");
    ASSERT_TRUE(call.run(cmd_list_directory));
    // The two dots count as entries, so three directories fill the line of five. Columns are 16
    // wide: a short name takes two tabs, while the 8 letters of BBBBBBBB already reach a tab stop
    // and take one. The fifth name has no tab after it, and the next line, already begun, holds
    // just its leading tab.
    EXPECT_EQ(call.sent(), heading("C:\\") + "\t.\t\t..\t\tAAA\t\tBBBBBBBB\tCC\r\n\t\r\n" +
                               kFilesHeading + "\tX.TXT\t      5 \t\r\n" + kEnter);
}

TEST(ListDirectory, FileColumnsSizesAndAttributeClasses) {
    FilesCall call;
    call.make_dir("SUB");
    call.go_to("C:\\SUB");
    call.put("SUB/A.BAT", "1234567");
    call.put("SUB/ABCDEFGH", "");
    call.put("SUB/README.TXT", std::string(1234, 'r'));
    call.put("SUB/ZZ.TXT", "1234567890");
    call.put("SUB/.hidden", "not listed");
    call.put("SUB/RO.TXT", "ro");
    ::chmod(call.drive.host("C/SUB/RO.TXT").c_str(), 0444);  // read-only files are listed
    ASSERT_EQ(::mkfifo(call.drive.host("C/SUB/FIFO").c_str(), 0644), 0);  // neither dir nor file
    call.line().expect("Continue...").send("\r");
    ASSERT_TRUE(call.run(cmd_list_directory));
    // Names come in sorted order, not in the order of creation. A size starts 14 columns after its
    // name does and is filled to two characters: A.BAT takes a tab to column 8 and six blanks,
    // README.TXT has 10 letters and four blanks. The third file ends the line without a tab. The
    // hidden file and the FIFO are left out.
    EXPECT_EQ(call.sent(), heading("C:\\SUB") + "\t.\t\t..\t\t\r\n" + kFilesHeading +
                               "\tA.BAT\t      7 \tABCDEFGH      0 \tREADME.TXT    1234\r\n"
                               "\tRO.TXT\t      2 \tZZ.TXT\t      10\t\r\n" +
                               kEnter);
}

TEST(ListDirectory, ExpertModeHasNoEnterPrompt) {
    FilesCall call;
    call_state.expert_mode = 1;
    ASSERT_TRUE(call.run(cmd_list_directory));
    EXPECT_EQ(call.sent(), heading("C:\\") + "\t.\t\t..\t\t\r\n" + kFilesHeading + "\r\n\r\n");
}

// 108 subdirectories with the two dots: 22 lines of five.
void many_dirs(FilesCall& call, int n) {
    for (int i = 0; i < n; ++i) {
        char name[16];
        // Zero-padded numbers make the sorted order the same as the numeric order, so D087 is the
        // last of 88.
        std::snprintf(name, sizeof name, "D%03d", i);
        call.make_dir(name);
    }
}

TEST(ListDirectory, NoAtTheFirstContinueEndsTheListing) {
    FilesCall call;
    many_dirs(call, 108);
    call.put("F.TXT", "f");
    call.line().expect("({Y}/[N]) ").send("N\r").expect("Continue...").send("\r");
    ASSERT_TRUE(call.run(cmd_list_directory));
    const std::string& sent = call.sent();
    // 21 lines, the question, nothing more of the listing.
    const size_t q = sent.find("Continue? ({Y}");
    ASSERT_NE(q, std::string::npos);
    // The question starts with two tabs, so stepping back two characters takes in all of it.
    // Nothing but the Enter prompt may follow.
    EXPECT_EQ(sent.substr(q - 2), ask("N") + kEnter);
    EXPECT_EQ(sent.find("Files"), std::string::npos);
    size_t lines = 0;
    // Counting starts after the heading, whose own line ends would otherwise be included.
    for (size_t i = heading("C:\\").size(); i < q; ++i)
        lines += sent[i] == '\n' ? 1u : 0u;
    EXPECT_EQ(lines, 21u);
}

TEST(ListDirectory, AQuestionBeforeTheFilesAfter18Lines) {
    FilesCall call;
    many_dirs(call, 88);  // 90 entries: 18 full lines, and one with only a tab
    call.put("F.TXT", "f");
    call.line().expect("({Y}/[N]) ").send("\r").expect("Continue...").send("\r");
    ASSERT_TRUE(call.run(cmd_list_directory));
    const std::string& sent = call.sent();
    // The question comes between the last subdirectory line and the files heading, and the Enter
    // sent as an answer counts as yes, so the files still follow.
    EXPECT_NE(
        sent.find("D087\r\n\t\r\n" + ask("") + kFilesHeading + "\tF.TXT\t      1 \t\r\n" + kEnter),
        std::string::npos);
}

TEST(ListDirectory, TenThousandFilesArePagedThrough) {
    FilesCall call(false, "C", 115200);
    call.make_dir("BIG");
    for (int i = 0; i < 10000; ++i)
        call.put("BIG/F" + std::to_string(i) + ".DAT", "");
    call.go_to("C:\\BIG");
    int questions = 0;
    // Each question mark sent is answered with an Enter at once. The closing prompt has no
    // question mark, so this hook doesn't answer it.
    call.line().on_byte = [&](kvtest::ScriptedLine& l, uint8_t b) {
        if (b == '?') {
            ++questions;
            l.push("\r");
        }
    };
    ASSERT_TRUE(call.rig.run(cmd_list_directory, 60LL * 60 * 1000));
    const std::string& sent = call.sent();
    // 3334 file lines after the heading's 2 and the one line of dots: a
    // question after every 21 counted lines.
    EXPECT_EQ(questions, (2 + 1 + 3334) / 21);
    // 10000 is 3 * 3333 + 1, so the last file stands alone on its line. Its name has 9 characters,
    // which leaves five blanks before the size.
    EXPECT_NE(sent.find("\tF9999.DAT     0 \t\r\n" + kEnter), std::string::npos);
}

TEST(ListDirectory, AnUnreadableDirectoryListsAsEmpty) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every directory";
    FilesCall call;
    call.make_dir("LOCKED");
    call.put("LOCKED/A.TXT", "a");
    // The caller enters before the mode changes to 0111, which still lets the directory be passed
    // through but not read. The names can't be fetched, so A.TXT is missing while the two dots are
    // still listed.
    call.go_to("C:\\LOCKED");
    ::chmod(call.drive.host("C/LOCKED").c_str(), 0111);
    call.line().expect("Continue...").send("\r");
    ASSERT_TRUE(call.run(cmd_list_directory));
    ::chmod(call.drive.host("C/LOCKED").c_str(), 0755);
    EXPECT_EQ(call.sent(),
              heading("C:\\LOCKED") + "\t.\t\t..\t\t\r\n" + kFilesHeading + "\r\n\r\n" + kEnter);
}

}  // namespace
