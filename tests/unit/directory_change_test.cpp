// The C command: changing drive and directory under the CHDIR: level, the
// drive and directory grants and the default level, over the mounted drives
// only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "config/tables.h"
#include "files/directory.h"
#include "platform/dos.h"
#include "platform/dos/dos_names.h"
#include "support/files_call.h"

namespace {

using kvtest::FilesCall;

// Runs the change-directory command through a scripted call and compares the whole text sent with
// the directory the caller ends up in. Most tests hand tables to run_cases, which builds a call
// for each row, applies the row's setup, puts the command on the menu line and answers the closing
// Enter prompt. The outcome is kept in two places, the DOS layer's current drive and directory and
// the copy in call_state, and both must agree after a success as well as after a refusal. Tests
// that depend on what an earlier command left behind run several commands in one call instead.
const std::string kEnter = "\t\tPress <ENTER> to Continue...\r\n\r\n";
const std::string kDone = "\r\n\r\n\r\n\t\tDirectory change successful\r\n\r\n";

// A refusal is two line ends, the bell, the text and two more line ends; the texts bring their own
// tabs for centring.
std::string refused(const std::string& text) {
    return "\r\n\r\n\a" + text + "\r\n\r\n";
}

const std::string kInvalidDrive = refused(kInvalidDriveText);
const std::string kNoDrive = refused("\t\t\t\tUnable to access drive!");
const std::string kNoPath = refused("\t\t\tUnable to access path!");
const std::string kNotFound = refused("\t\tDirectory change failed - path not found!");
const std::string kNoGrant = refused("\tSorry - insufficient security to access new path");

std::string cwd() {
    char buf[80] = {};
    // Drive -1 asks for the directory of the current drive, so a change of drive shows in the
    // result too.
    dos_getcwd(-1, buf, sizeof buf);
    return buf;
}

struct Case {
    const char* name;
    // May be null: nullptr gives an empty function, which run_cases tests for before calling it.
    std::function<void(FilesCall&)> setup;
    const char* menu_line;
    int16_t caller;
    std::string said;  // between the menu line and the Enter prompt
    const char* dir_after;
};

// Drives C and D; C:\FILES\NEW, C:\GAMES, C:\START and D:\X exist; the
// caller starts in C:\ (Mary 5, Sam 8, Ann 3).
void run_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        FilesCall call(false, "CD");
        call.make_dir("FILES/NEW");
        call.make_dir("GAMES");
        call.make_dir("START");
        call.drive.make_dir("D/X");
        call.caller(c.caller);
        if (c.setup)
            c.setup(call);
        call.menu_line(c.menu_line);
        call.line().expect("Continue...").send("\r");
        ASSERT_TRUE(call.run(cmd_change_directory)) << c.name;
        EXPECT_EQ(call.sent(), c.said + kEnter) << c.name;
        EXPECT_EQ(cwd(), c.dir_after) << c.name;
        EXPECT_STREQ(call_state.current_dir, c.dir_after) << c.name;
        // Drives count from 0 for A, so the letter of the expected directory gives the number: 'C'
        // - 'A' is 2.
        EXPECT_EQ(call_state.current_drive, c.dir_after[0] - 'A') << c.name;
        EXPECT_EQ(dos_getdrive(), c.dir_after[0] - 'A') << c.name;
        // The command must use up the menu line, or its argument would still be there for the next
        // reader.
        EXPECT_EQ(call_state.response[0], '\0') << c.name;
    }
}

TEST(ChangeDirectory, TheCommandItselfNeedsItsLevel) {
    const std::string off =
        "\r\n\r\n\r\n\r\n\a\t\tChange Directory function not enabled by SysOp\r\n\r\n";
    const std::string low =
        "\r\n\r\n\r\n\r\n\a\tSorry - You do not have permission to Change Directories\r\n\r\n";
    // The levels -1 and 11 turn the command off for everyone, even for the level 8 caller used
    // here, and with another text than a level that is merely too low. A caller of level 3 is
    // refused at 4 and admitted at 3, so being equal is enough.
    run_cases({
        {"no CHDIR: line", [](FilesCall&) { host_config.level_chdir = -1; }, "C FILES", 1, off,
         "C:\\"},
        {"out of range", [](FilesCall&) { host_config.level_chdir = 11; }, "C FILES", 1, off,
         "C:\\"},
        {"below the level", [](FilesCall&) { host_config.level_chdir = 4; }, "C FILES", 2, low,
         "C:\\"},
        {"at the level", [](FilesCall&) { host_config.level_chdir = 3; }, "C FILES", 2, kDone,
         "C:\\FILES"},
    });
}

TEST(ChangeDirectory, EveryReasonText) {
    run_cases({
        {"menu line, relative", nullptr, "C FILES", 0, kDone, "C:\\FILES"},
        {"first word only", nullptr, "C C:\\GAMES EXTRA", 0, kDone, "C:\\GAMES"},
        {"lower case, other drive", nullptr, "C d:\\x", 0, kDone, "D:\\X"},
        {"drive alone", nullptr, "C D:", 0, kDone, "D:\\"},
        {"drive, then no backslash", nullptr, "C D:X", 0, kDone, "D:\\"},
        {"no such drive", nullptr, "C Q:\\X", 0, kNoDrive, "C:\\"},
        {"not a drive letter", nullptr, "C 1:\\", 0, kInvalidDrive, "C:\\"},
        {"no such path on a drive", nullptr, "C D:\\NOPE", 0, kNoPath, "C:\\"},
        {"no such path", nullptr, "C NOPE", 0, kNotFound, "C:\\"},
        {"a file is no directory", [](FilesCall& c) { c.put("F.TXT", "f"); }, "C F.TXT", 0,
         kNotFound, "C:\\"},
        {".. at the root", nullptr, "C ..", 0, kNotFound, "C:\\"},
        {"..\\.. out of a subdirectory", [](FilesCall& c) { c.go_to("C:\\GAMES"); }, "C ..\\..", 0,
         kNotFound, "C:\\GAMES"},
        {"up one", [](FilesCall& c) { c.go_to("C:\\FILES\\NEW"); }, "C ..", 0, kDone, "C:\\FILES"},
    });
}

TEST(ChangeDirectory, GrantsAndTheDefaultLevel) {
    // A directory grant holds for that one directory and not for those below it. With C:\FILES at
    // 5, a caller of level 3 is refused there but gets into C:\FILES\NEW, as long as no default
    // level is set. Names in grants match in either case.
    run_cases({
        {"directory grant above the caller", [](FilesCall& c) { c.add_grant("C:\\FILES", 5); },
         "C C:\\FILES", 2, kNoGrant, "C:\\"},
        {"directory grant met", [](FilesCall& c) { c.add_grant("c:\\files", 5); }, "C FILES", 0,
         kDone, "C:\\FILES"},
        {"no grant for the subdirectory, no default",
         [](FilesCall& c) { c.add_grant("C:\\FILES", 5); }, "C C:\\FILES\\NEW", 2, kDone,
         "C:\\FILES\\NEW"},
        {"the subdirectory under the default",
         [](FilesCall& c) {
             // The 0 would admit anyone to C:\FILES, but NEW has no grant of its own, so the
             // default of 4 applies and refuses level 3.
             c.add_grant("C:\\FILES", 0);
             host_config.default_access_level = 4;
         },
         "C C:\\FILES\\NEW", 2, kNoGrant, "C:\\"},
        {"the first grant decides",
         [](FilesCall& c) {
             // Order matters: the 9 is found first and refuses level 8, and the 0 after it is not
             // considered.
             c.add_grant("C:\\GAMES", 9);
             c.add_grant("C:\\GAMES", 0);
         },
         "C GAMES", 1, kNoGrant, "C:\\"},
        {"drive grant refuses the drive", [](FilesCall& c) { c.add_grant("D:", 6); }, "C D:\\X", 0,
         kNoGrant, "C:\\"},
        {"drive grant met, the directory under the default",
         [](FilesCall& c) {
             c.add_grant("d:", 0);
             host_config.default_access_level = 8;
         },
         "C D:", 2, kNoGrant, "C:\\"},
        {"the start directory is always open",
         [](FilesCall& c) {
             // Both the grant and the default stand at 10, above the caller's 3, so only the
             // exemption of the start directory can let the caller in.
             std::snprintf(host_config.start_dir, sizeof host_config.start_dir, "C:\\START");
             c.add_grant("C:\\START", 10);
             host_config.default_access_level = 10;
         },
         "C \\START", 2, kDone, "C:\\START"},
        {"a grant for the root",
         [](FilesCall& c) {
             c.add_grant("C:\\", 9);
             c.go_to("C:\\GAMES");
             // The start directory is set to C:\GAMES so that the root doesn't get in through that
             // exemption and its grant of 9 decides.
             std::snprintf(host_config.start_dir, sizeof host_config.start_dir, "C:\\GAMES");
         },
         "C \\", 0, kNoGrant, "C:\\GAMES"},
    });
}

TEST(ChangeDirectory, ARefusedChangeOnAnotherDriveKeepsTheCallerWhereHeWas) {
    FilesCall call(false, "CD");
    call.make_dir("GAMES");
    call.drive.make_dir("D/SECRET");
    call.go_to("C:\\GAMES");
    call.add_grant("D:\\SECRET", 9);
    call.menu_line("C D:\\SECRET");
    call.line().expect("Continue...").send("\r");
    ASSERT_TRUE(call.run(cmd_change_directory));
    // The drive could be reached and the directory exists, so the refusal comes from the grant,
    // and both the drive and the directory must be put back.
    EXPECT_EQ(call.sent(), kNoGrant + kEnter);
    EXPECT_EQ(cwd(), "C:\\GAMES");
    EXPECT_STREQ(call_state.current_dir, "C:\\GAMES");
    // D remembers the refused directory, which is judged again on the way in.
    call.menu_line("C D:");
    call.line().expect("Continue...").send("\r");
    ASSERT_TRUE(call.run(cmd_change_directory));
    EXPECT_EQ(cwd(), "C:\\GAMES");
}

TEST(ChangeDirectory, WithoutGrantsEveryExistingDirectoryIsOpen) {
    FilesCall call(false, "CDE");
    call.drive.make_dir("E/DEEP/ER");
    // The order matters, as each drive remembers its own directory. The first path leaves E in
    // \DEEP\ER, and the last one only switches back to E, since "deep" has no backslash and is
    // ignored. The result is therefore E:\DEEP\ER and not E:\DEEP.
    for (const char* path : {"E:\\DEEP\\ER", "C:\\", "D:", "e:deep"}) {
        call.menu_line(std::string("C ") + path);
        call.line().expect("Continue...").send("\r");
        ASSERT_TRUE(call.run(cmd_change_directory));
    }
    EXPECT_STREQ(call_state.current_dir, "E:\\DEEP\\ER");
}

TEST(ChangeDirectory, ThePromptAndWhatWasTypedByTheTimeOut) {
    struct Prompt {
        const char* typed;
        std::string said;
        const char* dir_after;
    };
    // An empty answer changes nothing and gives no error, only line ends. Without an Enter, the
    // time-out ends the input and what was typed by then is used. Leading blanks stay part of the
    // name, so "  GAMES" is not found.
    const Prompt prompts[] = {
        {"GAMES\r", "GAMES\r\n" + kDone, "C:\\GAMES"},
        {"\r", "\r\n\r\n", "C:\\"},
        {"GAMES", "GAMES\r\n" + kDone, "C:\\GAMES"},  // silence after typing
        {"  GAMES\r", "  GAMES\r\n" + kNotFound, "C:\\"},
    };
    for (const auto& p : prompts) {
        FilesCall call;
        call.make_dir("GAMES");
        call.menu_line("C");
        call.line().expect("new path : ").send(p.typed).expect("Continue...").send("\r");
        ASSERT_TRUE(call.run(cmd_change_directory));
        EXPECT_EQ(call.sent(), "\r\n\r\n\r\n Enter new path : " + p.said + kEnter) << p.typed;
        EXPECT_STREQ(call_state.current_dir, p.dir_after) << p.typed;
    }
    {
        FilesCall call(/*local=*/true);
        call.make_dir("GAMES");
        // In expert mode no closing Enter prompt is expected, so the typed keys hold just the
        // path.
        call_state.expert_mode = 1;
        call.menu_line("c");
        call.rig.type("games\r");
        ASSERT_TRUE(call.run(cmd_change_directory));
        EXPECT_STREQ(call_state.current_dir, "C:\\GAMES");
        EXPECT_EQ(call.sent(), "");
    }
}

TEST(ChangeDirectory, NothingOutsideTheDrivesIsReached) {
    FilesCall call;
    // This directory lies on the host beside the drives' own directories, where ..\OUTSIDE from
    // the root of C would lead if the path were handed to the host as it is.
    const std::string outside = call.drive.host("OUTSIDE");
    std::filesystem::create_directories(outside);
    std::filesystem::create_directory_symlink(outside, call.drive.host("C/OUT"));
    // GAMES doesn't exist yet; a symbolic link may point to a missing target and works once
    // make_dir has created it.
    std::filesystem::create_directory_symlink(call.drive.host("C/GAMES"),
                                              call.drive.host("C/LINK"));
    call.make_dir("GAMES");
    call.make_dir("LongDirectoryName");
    struct Step {
        const char* line;
        const char* dir_after;
    };
    // A long name is reached by its alias; a link inside the drive leads to
    // the directory's one real place.
    const std::string alias = dos::dos_alias("LongDirectoryName", 1);
    const std::string alias_line = "C " + alias;
    const std::string alias_dir = "C:\\" + alias;
    // The steps share one call, so a refused step must leave the directory of the step before.
    // After \LINK the caller is in C:\GAMES, and the three levels up in the last step are refused
    // from there.
    const Step steps[] = {
        {"C OUT", "C:\\"},
        {"C C:\\OUT", "C:\\"},
        {"C ..\\OUTSIDE", "C:\\"},
        {"C /", "C:\\"},
        {alias_line.c_str(), alias_dir.c_str()},
        {"C \\LINK", "C:\\GAMES"},
        {"C ..\\..\\..", "C:\\GAMES"},
    };
    for (const auto& s : steps) {
        call.menu_line(s.line);
        call.line().expect("Continue...").send("\r");
        ASSERT_TRUE(call.run(cmd_change_directory)) << s.line;
        EXPECT_STREQ(call_state.current_dir, s.dir_after) << s.line;
        EXPECT_EQ(cwd(), s.dir_after) << s.line;
    }
}

TEST(ChangeDirectory, ADirectoryWhoseNameDoesNotFitIsRefused) {
    FilesCall call;
    // Three characters for C:\, six names of 8 and five backslashes make 56, which still fits;
    // \LASTNAME adds 9 more.
    const std::string six = "C:\\DIRECTOR\\DIRECTOR\\DIRECTOR\\DIRECTOR\\DIRECTOR\\DIRECTOR";
    call.make_dir("DIRECTOR/DIRECTOR/DIRECTOR/DIRECTOR/DIRECTOR/DIRECTOR/LASTNAME");
    call.menu_line("C " + six);
    call.line().expect("Continue...").send("\r");
    ASSERT_TRUE(call.run(cmd_change_directory));
    EXPECT_EQ(call_state.current_dir, six);
    call.menu_line("C LASTNAME");  // 65 characters in all
    call.line().expect("Continue...").send("\r");
    // The sent text keeps growing over both runs, so the length so far marks where the second
    // answer begins.
    const size_t before = call.sent().size();
    ASSERT_TRUE(call.run(cmd_change_directory));
    // The DOS layer refuses a current directory past 63 characters.
    EXPECT_EQ(call.sent().substr(before), kNotFound + kEnter);
    EXPECT_EQ(call_state.current_dir, six);
    EXPECT_EQ(cwd(), six);
}

}  // namespace
