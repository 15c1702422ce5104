// Text files for the caller: the host's own texts from the home directory,
// and the T command with its paging, its help, and the names it refuses.
#include "files/text_view.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "config/tables.h"
#include "support/files_call.h"

namespace {

using kvtest::FilesCall;

// The closing pause of a listing. The two line ends are expected whether the caller presses Enter
// or the wait runs out, so the same string matches both.
const std::string kEnter = "\t\tPress <ENTER> to Continue...\r\n\r\n";
const std::string kHelp =
    "\r\n\r\n"
    "       Enter the name of the file to be displayed. The output will be\r\n"
    "       paused every 21 lines. Attempting to view binary files (.EXE,\r\n"
    "       .COM, .ZIP, etc.) will produce VERY unpredictable results!\r\n\r\n";
const std::string kPrompt = "                Enter Filename : ";

// The page prompt as the line carries it. `echo` is what the caller typed before Enter, so a bare
// Enter is written as ask("").
std::string ask(const std::string& echo) {
    return "\t\tContinue? ({Y}/[N]) " + echo + "\r\n\r\n";
}

// One text as the line carries it: CR LF forced after every 83 characters.
std::string wire(const std::string& text) {
    // The count starts at zero on each call and a line end inside `text` does not reset it, so
    // pass one piece at a time. The piece's own CR and LF count as characters too.
    std::string out;
    int column = 0;
    for (char c : text) {
        out += c;
        // True at the 83rd character. For 200 characters plus CR LF, 202 in all, breaks fall after
        // 83 and 166, and the last 36 stay together.
        if (++column > 82) {
            out += "\r\n";
            column = 0;
        }
    }
    return out;
}

// Lines "<prefix>1" .. "<prefix>n", each ended by `end`.
std::string numbered(int from, int to, const std::string& end, const std::string& prefix = "L") {
    // Both ends are included, so numbered(43, 45, ...) gives three lines.
    std::string s;
    for (int i = from; i <= to; ++i)
        s += prefix + std::to_string(i) + end;
    return s;
}

// The name is repeated just as the caller typed it, in the same letter case, so tests pass the
// typed form and not the name on disk.
std::string not_found(const std::string& name) {
    return "\r\n\r\n\t\t\aERROR!! " + name + " not found!!\r\n\r\n\r\n" + kEnter;
}

TEST(ShowTextFile, PlainTextPausesEvery21Lines) {
    FilesCall call;
    call.put("KORVANEL.WEL", numbered(1, 45, "\r\n"));
    call.line().expect("Continue...").send("\r");  // the second pause times out
    // Starts at a value the test never expects, so a result that was not assigned cannot pass for
    // success.
    int16_t result = 9;
    ASSERT_TRUE(call.run([&] { result = show_text_file("KORVANEL.WEL", 0); }));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(call.sent(), "\r\n" + numbered(1, 21, "\r\n") + kEnter + numbered(22, 42, "\r\n") +
                               kEnter + numbered(43, 45, "\r\n"));
    // The Enter given at the pause must not stay behind in the response, where a later command
    // could take it for input.
    EXPECT_EQ(call_state.response[0], '\0');
}

TEST(ShowTextFile, MissingFileShowsNothing) {
    FilesCall call;
    int16_t result = 9;
    ASSERT_TRUE(call.run([&] { result = show_text_file("KORVANEL.BUL", 0); }));
    EXPECT_EQ(result, -1);
    // Even the leading line end is held back until the file is known to exist.
    EXPECT_EQ(call.sent(), "");
}

TEST(ShowTextFile, HomeAtADeeperDirectoryAndLongLinesInPieces) {
    FilesCall call;
    call.make_dir("HOST");
    // The call passes a bare file name and the text lies only under HOST, so it can be found only
    // through this setting. It has no trailing backslash, so one has to be supplied when the path
    // is joined.
    std::snprintf(call_state.home_dir, sizeof call_state.home_dir, "C:\\HOST");
    // LF alone, a line without a final line end, a CR inside a line, and a
    // 300-character line that arrives as 255 + 45.
    const std::string long_line(300, 'x');
    call.put("HOST/KORVANEL.BYE", "one\ntwo\rhidden\r\n" + long_line + "\r\nlast");
    ASSERT_TRUE(call.run([&] { EXPECT_EQ(show_text_file("KORVANEL.BYE", 0), 0); }));
    // What follows a CR inside a line is dropped up to the LF, so "hidden" never appears. The
    // 255-character piece gets its own line end and forced breaks after 83, 166 and 249
    // characters. The remaining 45 are too short to be broken.
    EXPECT_EQ(call.sent(), "\r\none\r\ntwo\r\n" + wire(std::string(255, 'x') + "\r\n") +
                               std::string(45, 'x') + "\r\nlast\r\n");
}

TEST(TypeFile, MenuLineShowsTheFileWithoutHelp) {
    FilesCall call;
    call.put("README.TXT", "Hello\r\nWorld\r\n");
    // The name is typed in lower case while the file is stored in upper case, so the lookup must
    // ignore case.
    call.menu_line("T readme.txt");
    call.line().expect("Continue...").send("\r");
    ASSERT_TRUE(call.run(cmd_type_file));
    // A name on the menu line skips both the help and the name prompt. The text stands between
    // four line ends before it and two after it, and then comes the closing pause.
    EXPECT_EQ(call.sent(), "\r\n\r\n\r\n\r\nHello\r\nWorld\r\n\r\n\r\n" + kEnter);
    EXPECT_EQ(call_state.response[0], '\0');
}

TEST(TypeFile, PromptedNameAndAContinueAfter21ScreenLines) {
    struct Case {
        const char* name;
        const char* answer;
        std::string body;
    };
    const std::string first21 = numbered(1, 21, "\r\n");
    const Case cases[] = {
        {"yes", "\r", first21 + ask("") + numbered(22, 25, "\r\n")},
        {"no", "n\r", first21 + ask("n")},
    };
    for (const auto& c : cases) {
        FilesCall call;
        call.put("A.TXT", numbered(1, 25, "\r\n"));
        call.menu_line("T");
        // The script steps are taken in order: each answer goes out only after its prompt has been
        // seen.
        call.line().expect("Filename : ").send("a.txt\r").expect("({Y}/[N]) ").send(c.answer);
        call.line().expect("Continue...").send("\r");
        ASSERT_TRUE(call.run(cmd_type_file));
        EXPECT_EQ(call.sent(),
                  kHelp + kPrompt + "a.txt\r\n" + "\r\n\r\n\r\n\r\n" + c.body + "\r\n\r\n" + kEnter)
            << c.name;
    }
}

TEST(TypeFile, A200CharacterLineCountsAsThreeScreenLines) {
    FilesCall call;
    const std::string wide(200, 'w');
    // Twenty short lines follow the wide one, so two are still unshown when the question comes. If
    // the wide line counted as one, 20 short lines would fit before the question and this output
    // would differ.
    call.put("WIDE.TXT", wide + "\r\n" + numbered(1, 20, "\r\n"));
    call.menu_line("T WIDE.TXT");
    call.line().expect("({Y}/[N]) ").send("n\r").expect("Continue...").send("\r");
    ASSERT_TRUE(call.run(cmd_type_file));
    // 202 / 82 + 1 = 3, so 18 short lines reach 21.
    EXPECT_EQ(call.sent(), "\r\n\r\n\r\n\r\n" + wire(wide + "\r\n") + numbered(1, 18, "\r\n") +
                               ask("n") + "\r\n\r\n" + kEnter);
}

TEST(TypeFile, EmptyMissingAndUnopenableFiles) {
    FilesCall call;
    call.put("EMPTY.TXT", "");
    call.make_dir("SUBDIR");
    // Made directly on the host's file system, under the folder that stands for drive C.
    ASSERT_EQ(mkfifo(call.drive.host("C/PIPE").c_str(), 0644), 0);
    struct Case {
        const char* line;
        std::string expected;
    };
    // An empty file counts as found and gives only the surrounding line ends. Directories, pipes,
    // wildcards and ".." are reported just like a name that does not exist.
    const Case cases[] = {
        {"T EMPTY.TXT", "\r\n\r\n\r\n\r\n\r\n\r\n" + kEnter},
        {"T NOPE.TXT", not_found("NOPE.TXT")},
        {"T SUBDIR", not_found("SUBDIR")},
        {"T PIPE", not_found("PIPE")},  // a fifo is never opened, so nothing blocks
        {"T *.*", not_found("*.*")},
        {"T ..", not_found("..")},
    };
    for (const auto& c : cases) {
        call.menu_line(c.line);
        call.line().expect("Continue...").send("\r");
        // One call serves all the cases and its output keeps growing, so each case compares only
        // what was added after this point.
        const size_t before = call.sent().size();
        ASSERT_TRUE(call.run(cmd_type_file)) << c.line;
        EXPECT_EQ(call.sent().substr(before), c.expected) << c.line;
    }
}

TEST(TypeFile, BadNamesAreRefusedBeforeAnyFileIsOpened) {
    // Parent directories with either slash, drive letters, a nine-character base name where DOS
    // allows eight, and a full path to the configuration.
    const char* names[] = {"T ..\\X", "T A:X", "T ../X", "T ABCDEFGHI.TXT", "T C:\\KORVANEL.CFG"};
    for (const char* line : names) {
        FilesCall call;
        call.menu_line(line);
        call.line().expect("Continue...").send("\r");
        ASSERT_TRUE(call.run(cmd_type_file)) << line;
        // This message differs from the one for a missing file, which shows that the name was
        // turned down for its form and not after a search.
        EXPECT_EQ(call.sent(), "\r\n\a\tIllegal path/filename!\r\n\r\n" + kEnter) << line;
    }
}

TEST(TypeFile, ExpertModeAndSilenceAtThePrompt) {
    {
        FilesCall call;
        // Expert mode leaves out the help before the name prompt and the pause at the end, so the
        // output stops after the two closing line ends.
        call_state.expert_mode = 1;
        call.put("A.TXT", "x\r\n");
        call.line().expect("Filename : ").send("A.TXT\r");
        ASSERT_TRUE(call.run(cmd_type_file));
        EXPECT_EQ(call.sent(), "\r\n" + kPrompt + "A.TXT\r\n\r\n\r\n\r\n\r\nx\r\n\r\n\r\n");
    }
    {
        FilesCall call;
        call.put("A.TXT", "x\r\n");
        // No Enter follows, so the wait runs out. The part already typed is echoed but not used as
        // a name, and the command ends without an error message or a pause.
        call.line().expect("Filename : ").send("A.T");
        ASSERT_TRUE(call.run(cmd_type_file));
        EXPECT_EQ(call.sent(), kHelp + kPrompt + "A.T\r\n");
        EXPECT_EQ(call_state.response[0], '\0');
    }
}

TEST(TypeFile, LocalCallReadsTheNameAtTheKeyboard) {
    FilesCall call(/*local=*/true);
    call.put("A.TXT", "local\r\n");
    // The first Enter ends the name and the second answers the closing pause.
    call.rig.type("a.txt\r\r");
    ASSERT_TRUE(call.run(cmd_type_file));
    // In a local call nothing may reach the line; the dialogue is looked for in the local echo,
    // which ends lines with LF alone.
    EXPECT_EQ(call.sent(), "");
    EXPECT_NE(call.rig.echoed.find("Enter Filename : a.txt\n\n\n\nlocal\n\n\n\t\tPress"),
              std::string::npos);
}

TEST(TypeFile, BinaryFilesGoThroughWithoutHarm) {
    FilesCall call;
    std::string binary;
    for (int i = 0; i < 2048; ++i)
        binary += static_cast<char>((i * 37) & 0xFF);
    call.put("PROG.EXE", binary);
    call.menu_line("T PROG.EXE");
    call.line().on_byte = [](kvtest::ScriptedLine& l, uint8_t b) {
        if (b == '?')  // every Continue? and the Enter prompt's "..." come with one
            l.push("\r");
    };
    // The bytes shown are not compared. The test asks only that the command finishes, reaches its
    // closing pause and leaves no response behind.
    ASSERT_TRUE(call.run(cmd_type_file));
    EXPECT_NE(call.sent().find("Press <ENTER> to Continue..."), std::string::npos);
    EXPECT_EQ(call_state.response[0], '\0');
}

// The host's own files: the configuration and the remote batch file for
// every caller in every directory; in the home directory, for a caller below
// the operator's level, also its texts, log, mail and protocol batch files.
TEST(TypeFile, TheHostsOwnFilesAreNotShown) {
    struct Case {
        const char* file;
        const char* typed;
        const char* dir;
        int16_t caller;
        bool shown;
    };
    // The same file often appears twice with only the caller or the directory changed. PUBLIC.KV
    // is hidden from caller 0 in the home directory but shown to that caller in SUB, while
    // KORVANEL.CFG stays hidden from caller 1 in both.
    const Case cases[] = {
        {"KORVANEL.CFG", "korvanel.cfg", "C:\\", 1, false},
        {"SUB/KORVANEL.CFG", "KorVanel.Cfg", "C:\\SUB", 1, false},
        {"SUB/KVREMOTE.BAT", "kvremote.bat", "C:\\SUB", 1, false},
        {"KORVANEL.LOG", "KORVANEL.LOG", "C:\\", 0, false},
        {"KORVANEL.TMP", "korvanel.tmp", "C:\\", 0, false},
        {"PUBLIC.KV", "PUBLIC.KV", "C:\\", 0, false},
        {"SAMSYSOP.KV", "samsysop.kv", "C:\\", 0, false},
        {"SENDFILE.BAT", "SendFile.Bat", "C:\\", 0, false},
        {"RECVFILE.BAT", "RECVFILE.BAT", "C:\\", 2, false},
        {"KORVANEL.LOG", "KORVANEL.LOG", "C:\\", 1, true},
        {"PUBLIC.KV", "public.kv", "C:\\", 1, true},
        {"SENDFILE.BAT", "SENDFILE.BAT", "C:\\", 1, true},
        {"SUB/PUBLIC.KV", "PUBLIC.KV", "C:\\SUB", 0, true},
        {"OTHER.BAT", "OTHER.BAT", "C:\\", 0, true},
    };
    for (const auto& c : cases) {
        FilesCall call;
        call.make_dir("SUB");
        // These two names make SENDFILE.BAT and RECVFILE.BAT protocol batch files. OTHER.BAT is
        // not registered, so it is shown even to caller 0.
        call.add_protocol("SENDFILE", "RECVFILE");
        call.put(c.file, "secret\r\n");
        call.go_to(c.dir);
        call.caller(c.caller);
        call.menu_line(std::string("T ") + c.typed);
        call.line().expect("Continue...").send("\r");
        ASSERT_TRUE(call.run(cmd_type_file)) << c.file;
        // A protected file is answered exactly like a missing one, so the reply does not reveal
        // that it exists.
        const std::string expected =
            c.shown ? "\r\n\r\n\r\n\r\nsecret\r\n\r\n\r\n" + kEnter : not_found(c.typed);
        EXPECT_EQ(call.sent(), expected) << c.file << " typed " << c.typed << " in " << c.dir;
    }
}

}  // namespace
