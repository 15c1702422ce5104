// The two standard prompts (flushing stray input before they ask) and the
// keyboard-only fields of local calls.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "config/tables.h"
#include "console/console.h"
#include "console/field_input.h"
#include "platform/dos_shell.h"
#include "support/console_rig.h"

namespace {

using kvtest::ConsoleRig;

// Stray bytes waiting in the receive ring before a prompt is shown.
void leave_stray_bytes(ConsoleRig& rig, const std::string& bytes) {
    rig.line.send(bytes);
    // The condition can't come true, so the full 50 ms pass and the bytes reach the receive ring
    // before the prompt begins. Without this wait they could arrive later and not count as stray.
    rig.tm().run_until([] { return false; }, 50);
}

TEST(ConAskContinue, RemoteAnswersAfterTheFlush) {
    struct Case {
        const char* answer;
        int16_t result;
        const char* echo;
    };
    // N and n alone give -1. A bare Enter and even x count as yes and give 0, so silence is the
    // other way to a no.
    const Case cases[] = {{"\r", 0, ""},   {"Y\r", 0, "Y"},  {"y\r", 0, "y"},
                          {"x\r", 0, "x"}, {"N\r", -1, "N"}, {"n\r", -1, "n"}};
    for (const auto& c : cases) {
        ConsoleRig rig;
        leave_stray_bytes(rig, "N\r");  // would say no if it were not flushed
        rig.line.expect("Continue? ({Y}/[N]) ").send(c.answer);
        const int64_t start = rig.now_ms();
        // 99 is neither answer, so a result left unset fails the comparison below.
        int16_t result = 99;
        ASSERT_TRUE(rig.run([&] { result = con_ask_continue(); }));
        EXPECT_EQ(result, c.result) << c.answer;
        EXPECT_EQ(rig.sent(), std::string("\t\tContinue? ({Y}/[N]) ") + c.echo + "\r\n\r\n");
        // The prompt went out only after a quiet second.
        const auto tabs = rig.sent_times('\t');
        ASSERT_FALSE(tabs.empty());
        EXPECT_GE(tabs.front() - start, 1000);
    }
}

TEST(ConAskContinue, FiveMinutesOfSilenceMeansNo) {
    ConsoleRig rig;
    const int64_t start = rig.now_ms();
    int16_t result = 99;
    ASSERT_TRUE(rig.run([&] { result = con_ask_continue(); }));
    EXPECT_EQ(result, -1);
    // One quiet second for the flush plus 300 seconds of waiting make 301000 ms; the upper bound
    // leaves half a second of slack.
    EXPECT_GE(rig.now_ms() - start, 301000);
    EXPECT_LE(rig.now_ms() - start, 301500);
}

TEST(ConAskContinue, LocalCallReadsTheKeyboardWithoutFlushing) {
    struct Case {
        const char* keys;
        int16_t result;
        const char* shown;
    };
    // The tilde is dropped without being shown, so "~n" is answered by its n and gives -1. The
    // blank before each shown letter is the one that ends the prompt; with no letter after it, the
    // expected row stops at the bracket.
    const Case cases[] = {
        {"\r", 0, ""}, {"y\r", 0, " y"}, {"n\r", -1, " n"}, {"N\r", -1, " N"}, {"~n\r", -1, " n"}};
    for (const auto& c : cases) {
        ConsoleRig rig(/*local=*/true);
        rig.type(c.keys);
        const int64_t start = rig.now_ms();
        int16_t result = 99;
        ASSERT_TRUE(rig.run([&] { result = con_ask_continue(); }));
        EXPECT_EQ(result, c.result) << c.keys;
        // The flush of a remote call takes at least a second, so finishing sooner shows that it
        // was left out. The typed keys must survive until the prompt reads them.
        EXPECT_LT(rig.now_ms() - start, 1000);
        EXPECT_EQ(rig.sent(), "");
        // The prompt's two tabs move the local cursor to column 16, hence the 16 blanks.
        EXPECT_EQ(rig.row_text(1), std::string(16, ' ') + "Continue? ({Y}/[N])" + c.shown);
        EXPECT_EQ(rig.row_text(2), "");
        EXPECT_EQ(wherey(), 2);  // the line end of the local answer
    }
}

TEST(ConWaitEnter, FlushesThenWaitsForEnterOrTheTimeOut) {
    {
        ConsoleRig rig;
        leave_stray_bytes(rig, "\r");
        // The answer comes five seconds after the prompt. Had the stray Enter survived the flush,
        // it would have ended the wait at once, and the first line feed would follow the tabs by
        // far less than 5000 ms.
        rig.line.expect("Continue...").wait(5000).send("\r");
        ASSERT_TRUE(rig.run([&] { con_wait_enter(60000); }));
        EXPECT_EQ(rig.sent(), "\t\tPress <ENTER> to Continue...\r\n\r\n");
        const auto ends = rig.sent_times('\n');
        const auto tabs = rig.sent_times('\t');
        ASSERT_EQ(ends.size(), 2u);
        EXPECT_GE(ends.front() - tabs.front(), 5000);
    }
    {
        ConsoleRig rig;
        const int64_t start = rig.now_ms();
        ASSERT_TRUE(rig.run([&] { con_wait_enter(60000); }));
        // The time-out counts from the prompt, not from the call: 1000 ms of flushing plus the
        // 60000 ms passed in.
        EXPECT_GE(rig.now_ms() - start, 61000);
        EXPECT_LE(rig.now_ms() - start, 61500);
        EXPECT_EQ(rig.sent(), "\t\tPress <ENTER> to Continue...\r\n\r\n");
    }
}

struct KeyboardCase {
    const char* name;
    int16_t width;
    const char* keys;
    const char* text;
    const char* screen;
};

// When the field is full, a new character replaces the last one. With width 12, L takes position
// 12, then M and N overwrite it, which leaves "...JKN". With width 3, "ABCD" becomes "ABD", and
// the backspace then removes the D and leaves "AB".
const KeyboardCase kKeyboardCases[] = {
    {"last position takes the rest", 12, "ABCDEFGHIJKLMN\r", "ABCDEFGHIJKN", "ABCDEFGHIJKN"},
    {"tilde ignored", 5, "A~B\r", "AB", "AB"},
    {"backspace when empty", 5, "\bA\r", "A", "A"},
    {"backspace not full", 5, "AB\b\bC\r", "C", "C"},
    {"backspace when full", 3, "ABCD\b\r", "AB", "AB"},
    {"controls ignored", 5,
     "A\x1b\x7f\x01"
     "B\r",
     "AB", "AB"},
    {"width 1", 1, "xy\r", "y", "y"},
};

TEST(LocalFieldInput, EditsOnTheKeyboardOnly) {
    for (const auto& c : kKeyboardCases) {
        ConsoleRig rig(/*local=*/true);
        rig.line.send("zz");  // the line is not read
        rig.type(c.keys);
        rig.press_extended(pc::scan::kF1);  // no chat key here
        rig.type("\r");
        // 16 bytes hold the widest case, 12 characters and the terminator.
        char buf[16] = {};
        ASSERT_TRUE(rig.run([&] { local_field_input(c.width, buf); }));
        EXPECT_STREQ(buf, c.text) << c.name;
        EXPECT_EQ(rig.row_text(1), c.screen) << c.name;
        EXPECT_EQ(host_config.chat_enabled, 1) << c.name;
        EXPECT_EQ(rig.sent(), "") << c.name;
        // The first z sent above is still the next byte from the port, so the field took nothing
        // from the line.
        EXPECT_EQ(com_get(call_state.port), 'z') << c.name;
        rig.keys.clear();
    }
}

TEST(LocalInput, EchoesTheCharacterOrAStar) {
    struct Case {
        int16_t echo;
        const char* screen;
    };
    // Only an echo of exactly 1 shows the characters; 2 masks them just as 0 does. The tilde adds
    // neither a character nor a star.
    const Case cases[] = {{1, "ab"}, {0, "**"}, {2, "**"}};
    for (const auto& c : cases) {
        ConsoleRig rig(/*local=*/true);
        rig.type("a~b\r");
        char buf[8] = {};
        ASSERT_TRUE(rig.run([&] { local_input(5, buf, c.echo); }));
        EXPECT_STREQ(buf, "ab");
        EXPECT_EQ(rig.row_text(1), c.screen);
    }
    // The cases of local_field_input run again here, so the two inputs must keep the same editing
    // rules for full fields, backspace and ignored keys.
    for (const auto& c : kKeyboardCases) {
        ConsoleRig rig(/*local=*/true);
        rig.type(c.keys);
        char buf[16] = {};
        ASSERT_TRUE(rig.run([&] { local_input(c.width, buf, 1); }));
        EXPECT_STREQ(buf, c.text) << c.name;
    }
}

// The shell command writes a marker file, and whether that file exists afterwards tells if the
// command ran. The process id in the directory name keeps test processes running side by side from
// seeing each other's marker.
class ShellKey : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ =
            std::filesystem::temp_directory_path() / ("kv_shell_key_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        marker_ = dir_ / "ran";
        // A marker left by an earlier run would make the Alt-C test pass without a shell, so it
        // goes before the test starts.
        std::filesystem::remove(marker_);
        command_ = "echo ran > '" + marker_.string() + "'";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
    std::filesystem::path marker_;
    std::string command_;
};

TEST_F(ShellKey, AltCRunsTheLocalShellAndTheFieldGoesOn) {
    ConsoleRig rig(/*local=*/true);
    spawn_set_command(command_.c_str());
    // Text ahead of the field shows that the whole row, not just the typed part, is back on the
    // screen after the shell.
    cputs("File: ");
    rig.type("AB");
    rig.press_extended(pc::scan::kAltC);
    // The C typed after the shell must join the AB typed before it, so neither the buffer nor the
    // position may be lost.
    rig.type("C\r");
    char buf[13] = {};
    ASSERT_TRUE(rig.run([&] { local_field_input(12, buf); }));
    EXPECT_STREQ(buf, "ABC");
    EXPECT_TRUE(std::filesystem::exists(marker_));
    EXPECT_EQ(rig.row_text(1), "File: ABC");
    EXPECT_EQ(rig.row_text(2), "");
}

TEST_F(ShellKey, LocalInputHasNoShellKey) {
    ConsoleRig rig(/*local=*/true);
    spawn_set_command(command_.c_str());
    rig.type("AB");
    // The same key is simply dropped here: the Enter after it ends the field with "AB", and no
    // marker appears.
    rig.press_extended(pc::scan::kAltC);
    rig.type("\r");
    char buf[13] = {};
    ASSERT_TRUE(rig.run([&] { local_input(12, buf, 1); }));
    EXPECT_STREQ(buf, "AB");
    EXPECT_FALSE(std::filesystem::exists(marker_));
}

}  // namespace
