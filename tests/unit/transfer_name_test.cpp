// The file names a caller may give to T, D and U, and the host's own files
// that a caller may not read or replace.
#include "files/transfer_name.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "config/tables.h"
#include "files/directory.h"
#include "files/text_view.h"
#include "platform/dos/dos_names.h"
#include "support/files_call.h"

namespace {

using kvtest::FilesCall;

// Every name gets a fresh call and the whole output is compared, so an accepted name must send
// nothing and a refused one exactly the message and the Enter prompt.
TEST(CheckTransferName, OnlyBareNamesOfOneToTwelveCharacters) {
    struct Case {
        const char* name;
        int16_t result;
    };
    // The limit counts the dot: ABCDEFGH.TXT is 8 + 1 + 3 = 12 characters and passes,
    // ABCDEFGHI.TXT is 13 and does not. The two dots alone pass because they hold no separator;
    // with a slash or backslash after them they are refused.
    const Case cases[] = {
        {"README.TXT", 0}, {"ABCDEFGH.TXT", 0},
        {"x", 0},          {"..", 0},
        {"", 1},           {"ABCDEFGHI.TXT", 1},
        {"A:X", 1},        {"..\\X", 1},
        {"../X", 1},       {"X/", 1},
        {"C:", 1},         {"\\", 1},
    };
    for (const auto& c : cases) {
        FilesCall call;
        call.line().expect("Continue...").send("\r");
        // 9 is neither of the two answers, so a result that was not assigned fails the comparison
        // below.
        int16_t result = 9;
        ASSERT_TRUE(call.run([&] { result = check_transfer_name(c.name); })) << c.name;
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(call.sent(), c.result == 0 ? ""
                                             : "\r\n\a\tIllegal path/filename!\r\n\r\n"
                                               "\t\tPress <ENTER> to Continue...\r\n\r\n")
            << c.name;
    }
    FilesCall call;
    // In expert mode the refusal ends without the Enter prompt, so no answer is scripted for this
    // call.
    call_state.expert_mode = 1;
    ASSERT_TRUE(call.run([] { EXPECT_EQ(check_transfer_name("A/B"), 1); }));
    EXPECT_EQ(call.sent(), "\r\n\a\tIllegal path/filename!\r\n\r\n");
}

// A name looked at from a directory by a caller of a level, and whether it
// is one of the host's own files.
struct ProtectedCase {
    const char* name;
    const char* dir;
    // This number is not a rising scale: in C:\HOST, GETFILE.BAT is protected from 2 but free to
    // 1, and SENDFILE.BAT is protected from 0.
    int16_t caller;
    int16_t result;
};

TEST(HostFileProtected, TheHostsOwnFilesByDirectoryAndLevel) {
    // KORVANEL.CFG and KVREMOTE.BAT are refused even to caller 1, the latter on other drives and
    // directories too. The log, the .KV files and the protocol batch files count only in the home
    // directory. Near misses such as GETFILE.TXT and KV stay free.
    const ProtectedCase cases[] = {
        {"KORVANEL.CFG", "C:\\HOST", 1, 1}, {"kvremote.bat", "C:\\", 1, 1},
        {"KVREMOTE.BAT", "D:\\", 1, 1},     {"KORVANEL.LOG", "C:\\HOST", 0, 1},
        {"korvanel", "C:\\HOST", 0, 1},     {"KORVANEL.NEW", "C:\\HOST", 0, 1},
        {"NEWBOX.KV", "C:\\HOST", 0, 1},    {"getfile.bat", "C:\\HOST", 2, 1},
        {"PUTFILE.BAT", "C:\\HOST", 2, 1},  {"SENDFILE.BAT", "C:\\HOST", 0, 1},
        {"KORVANEL.LOG", "C:\\HOST", 1, 0}, {"PUBLIC.KV", "C:\\HOST", 1, 0},
        {"GETFILE.BAT", "C:\\HOST", 1, 0},  {"KORVANEL.LOG", "C:\\", 0, 0},
        {"PUBLIC.KV", "D:\\", 0, 0},        {"GETFILE.BAT", "C:\\", 0, 0},
        {"GETFILE.TXT", "C:\\HOST", 0, 0},  {"KV", "C:\\HOST", 0, 0},
        {"README.TXT", "C:\\HOST", 0, 0},   {"KORVANEL.CF", "C:\\", 0, 0},
    };
    for (const auto& c : cases) {
        FilesCall call(false, "CD");
        call.make_dir("HOST");
        // The home directory ends in a backslash here and has none in the next test; both
        // spellings must match the directory the caller stands in.
        std::snprintf(call_state.home_dir, sizeof call_state.home_dir, "C:\\HOST\\");
        // The protocol names carry no extension, yet it is GETFILE.BAT that becomes protected, in
        // either letter case.
        call.add_protocol("GETFILE", "PUTFILE");
        call.add_protocol("SENDFILE", "RECVFILE");
        call.go_to(c.dir);
        call.caller(c.caller);
        EXPECT_EQ(host_file_protected(c.name), c.result)
            << c.name << " in " << c.dir << " for " << c.caller;
    }
}

// The host's own files of the home directory C:\HOST reached by other names:
// a link (also through a linked directory), a hard link, the home directory
// as a second drive. KORVANEL.CFG is protected from everyone that way, the
// other own files from callers below level_sysop; other files stay free.
TEST(HostFileProtected, EveryNameThatReachesTheHostsOwnFiles) {
    // A link takes on the protection of what it reaches: MAIL.TXT leads to PUBLIC.KV and is
    // refused to caller 0 but free to caller 1. KORVANEL.WEL is not created by any step below, so
    // its name alone must be enough on E:.
    const ProtectedCase cases[] = {
        {"CFGLINK.TXT", "C:\\FILES", 0, 1}, {"CFGLINK.TXT", "C:\\FILES", 1, 1},
        {"HARD.TXT", "C:\\FILES", 1, 1},    {"VIA.TXT", "C:\\FILES", 1, 1},
        {"BATLINK.TXT", "C:\\FILES", 0, 1}, {"MAIL.TXT", "C:\\FILES", 0, 1},
        {"MAIL.TXT", "C:\\FILES", 1, 0},    {"KORVANEL.CFG", "E:\\", 1, 1},
        {"PUBLIC.KV", "E:\\", 0, 1},        {"KORVANEL.WEL", "E:\\", 0, 1},
        {"PUBLIC.KV", "E:\\", 1, 0},        {"KORVANEL.CFG", "C:\\FILES\\UP", 0, 1},
        {"README.TXT", "C:\\FILES", 0, 0},  {"READLINK.TXT", "C:\\FILES", 0, 0},
        {"LOOP.TXT", "C:\\FILES", 0, 0},    {"-C", "C:\\FILES", 0, 0},
        {".", "C:\\FILES", 0, 0},           {"..", "C:\\FILES", 0, 0},
    };
    for (const auto& c : cases) {
        FilesCall call(false, "C");
        call.make_dir("HOST");
        std::string error;
        // E: is mounted on the host directory behind C:\HOST, so one file has two DOS paths and
        // comparing the path text would not find it.
        ASSERT_EQ(call.drive.dos().mount('E', call.drive.host("C/HOST"), &error), 0) << error;
        std::snprintf(call_state.home_dir, sizeof call_state.home_dir, "C:\\HOST");
        call.add_protocol("GETFILE", "PUTFILE");
        call.put("HOST/KORVANEL.CFG", "USER:Sam Sysop root 8\n");
        call.put("HOST/PUBLIC.KV", "mail");
        call.put("HOST/GETFILE.BAT", "sz");
        call.put("FILES/README.TXT", "free");
        call.put("FILES/-C", "dash");
        const auto host = [&](const char* rel) { return call.drive.host(std::string("C/") + rel); };
        ASSERT_EQ(symlink("../HOST/KORVANEL.CFG", host("FILES/CfgLink.txt").c_str()), 0);
        // A hard link holds no target path to follow; only the identity of the file gives it away.
        // It needs an existing file, so the puts come first.
        ASSERT_EQ(link(host("HOST/KORVANEL.CFG").c_str(), host("FILES/Hard.txt").c_str()), 0);
        // UP stands for the whole home directory. VIA.TXT, BATLINK.TXT and MAIL.TXT pass through
        // it, so reaching their files takes two links, one of them in the middle of the path.
        ASSERT_EQ(symlink("../HOST", host("FILES/UP").c_str()), 0);
        ASSERT_EQ(symlink("UP/KORVANEL.CFG", host("FILES/via.txt").c_str()), 0);
        ASSERT_EQ(symlink("UP/GETFILE.BAT", host("FILES/batlink.txt").c_str()), 0);
        ASSERT_EQ(symlink("UP/PUBLIC.KV", host("FILES/mail.txt").c_str()), 0);
        ASSERT_EQ(symlink("README.TXT", host("FILES/readlink.txt").c_str()), 0);
        // This link points to itself and never reaches a file; the check must still return, with
        // 0.
        ASSERT_EQ(symlink("loop.txt", host("FILES/loop.txt").c_str()), 0);
        call.go_to(c.dir);
        call.caller(c.caller);
        EXPECT_EQ(host_file_protected(c.name), c.result)
            << c.name << " in " << c.dir << " for " << c.caller;
    }
}

// Menu lines with every byte value, shell characters and long names: the
// commands answer and the dialogue goes on; nothing outside the drive is
// touched.
TEST(FileCommands, NamesWithEveryByteValue) {
    FilesCall call;
    call_state.expert_mode = 1;
    call.put("A.TXT", "a\r\n");
    // Zero is left out because it would end the name as a C string. The counter is an int so that
    // it can reach 256 and stop.
    for (int b = 1; b < 256; ++b) {
        const std::string name = std::string("A") + static_cast<char>(b) + "B";
        for (const char* command : {"T ", "C "}) {
            call.menu_line(command + name);
            ASSERT_TRUE(call.run(command[0] == 'T' ? cmd_type_file : cmd_change_directory)) << b;
            EXPECT_EQ(call_state.response[0], '\0') << b;
            // Checked after T as well as C: no odd name may move the caller out of the root.
            EXPECT_STREQ(call_state.current_dir, "C:\\") << b;
        }
    }
    for (const char* line : {"T ;rm -rf x", "T $(touch Y)", "T `touch Y`", "T A.TXT;ls", "T |cat",
                             "C $(touch Y)", "C ;touch Y", "C \\\\?\\", "C C:\\*.*"}) {
        call.menu_line(line);
        ASSERT_TRUE(call.run(line[0] == 'T' ? cmd_type_file : cmd_change_directory)) << line;
        EXPECT_STREQ(call_state.current_dir, "C:\\") << line;
    }
    // Y would exist if a shell had run one of the touch commands in the lines above.
    EXPECT_FALSE(call.exists("Y"));
    EXPECT_TRUE(call.exists("A.TXT"));
}

TEST(FileCommands, AShortAliasOfALongNameIsTyped) {
    FilesCall call;
    call.put("Long File Name.text", "long\r\n");
    call_state.expert_mode = 1;
    // The alias is computed instead of written out, so the test does not depend on its spelling.
    call.menu_line("T " + dos::dos_alias("Long File Name.text", 1));
    ASSERT_TRUE(call.run(cmd_type_file));
    EXPECT_EQ(call.sent(), "\r\n\r\n\r\n\r\nlong\r\n\r\n\r\n");
}

}  // namespace
