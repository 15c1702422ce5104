// con_input byte by byte, for remote and local calls: what the field holds,
// what the caller is sent and what the local screen shows.
#include <gtest/gtest.h>

#include <string>

#include "config/tables.h"
#include "console/console.h"
#include "support/console_rig.h"

namespace {

using kvtest::ConsoleRig;

// Feeds typed bytes to con_input and compares the field, the result, the bytes sent to the caller
// and the local screen. One table serves both kinds of call: the bytes come over the line in the
// first test and from the keyboard in the second, where the field and the screen must come out the
// same but nothing is sent. The remaining tests cover the start column, time-outs and the F1 key,
// which acts differently in the two kinds of call. Each con_input call is made inside the rig's
// run, which must report true.
struct FieldCase {
    const char* name;
    // The most characters the field holds. Once it is full, a further character replaces the last:
    // with width 3, abcd leaves abd, and the caller is sent a backspace before the d.
    int16_t width;
    // 1 shows the characters, 2 shows stars, and 0 or an unknown number shows nothing. The two
    // hiding modes mask the later words on the local screen only; the caller still gets the real
    // characters back.
    int16_t echo;
    std::string typed;      // bytes from the caller (or keys, in a local call)
    const char* text;       // the field afterwards
    std::string to_caller;  // bytes sent to the caller, line end included
    const char* screen;     // row 1 of the local screen afterwards
};

// Erasing sends backspace, blank, backspace; in an empty field a blank and a backspace go out
// instead, so the cursor ends where it was. In the name lines a hyphen separates words as a blank
// does: in "Ann Lee-pw x!" the third word starts at p, and all five characters from there on are
// masked. In the next case three backspaces also remove the blank, so x joins the second word and
// only y is hidden.
const FieldCase kFieldCases[] = {
    {"width 1 replaces", 1, 1, "ab\r", "b", "a\bb\r\n", "b"},
    {"width 3 keeps last", 3, 1, "abcd\r", "abd", "abc\bd\r\n", "abd"},
    {"backspace when full", 3, 1, "abcd\b\r", "ab", "abc\bd\b \b\r\n", "ab"},
    {"type after full backspace", 3, 1, "abcd\be\r", "abe", "abc\bd\b \be\r\n", "abe"},
    {"backspace not full", 5, 1, "ab\b\r", "a", "ab\b \b\r\n", "a"},
    {"backspace twice", 5, 1, "ab\b\bc\r", "c", "ab\b \b\b \bc\r\n", "c"},
    {"backspace when empty", 5, 1, "\b\b\r", "", " \b \b\r\n", ""},
    {"echo 2 masks", 5, 2, "abc\r", "abc", "***\r\n", "***"},
    {"echo 0 shows nothing", 5, 0, "abc\r", "abc", "\r\n", ""},
    {"echo 0 still erases", 5, 0, "ab\b\r", "a", "\b \b\r\n", ""},
    {"other echo modes show nothing", 5, 9, "ab\b\r", "a", "\b \b\r\n", ""},
    {"name line: the third word on is hidden locally", 15, kEchoHideFromWord3, "Ann Lee-pw x!\r",
     "Ann Lee-pw x!", "Ann Lee-pw x!\r\n", "Ann Lee-*****"},
    {"name line: edits move the mask", 15, kEchoHideFromWord3, "Ann Lee pw\b\b\bx y\r",
     "Ann Leex y", "Ann Lee pw\b \b\b \b\b \bx y\r\n", "Ann Leex *"},
    {"last-name line: the second word on", 15, kEchoHideFromWord2, "-Lee pw\r", "-Lee pw",
     "-Lee pw\r\n", "-Lee **"},
    {"echo 0 full field", 2, 0, "abc\r", "ac", "\b\r\n", ""},
    {"controls ignored", 5, 1, std::string("a\n\x1b\x7f\x01\0b\r", 8), "ab", "ab\r\n", "ab"},
    {"high bytes ignored", 5, 1,
     "a\xe9\xff"
     "b\r",
     "ab", "ab\r\n", "ab"},
    {"tilde accepted", 5, 1, "~\r", "~", "~\r\n", "~"},
};

int16_t read_field(ConsoleRig& rig, const FieldCase& c, char* buf) {
    // 99 is neither 0 nor -1, the two results tested here, so it shows when con_input never came
    // back.
    int16_t result = 99;
    EXPECT_TRUE(rig.run([&] { result = con_input(c.width, buf, c.echo, 60000); }));
    return result;
}

TEST(ConInput, RemoteCallerByteByByte) {
    for (const auto& c : kFieldCases) {
        ConsoleRig rig;
        rig.line.send(c.typed);
        // Old content must not show through: the case with backspaces in an empty field expects an
        // empty string. Sixteen bytes hold the widest field of 15 and its terminator.
        char buf[16] = "garbage";
        EXPECT_EQ(read_field(rig, c, buf), 0) << c.name;
        EXPECT_STREQ(buf, c.text) << c.name;
        EXPECT_EQ(rig.sent(), c.to_caller) << c.name;
        EXPECT_EQ(rig.row_text(1), c.screen) << c.name;
        // The line end moves on without leaving any text in the next row.
        EXPECT_EQ(rig.row_text(2), "") << c.name;
    }
}

TEST(ConInput, LocalCallFromTheKeyboardSendsNothing) {
    for (const auto& c : kFieldCases) {
        ConsoleRig rig(/*local=*/true);
        // The cast keeps bytes such as 0xE9 positive where char is signed.
        for (char ch : c.typed)
            rig.keys.push(static_cast<uint8_t>(ch));
        char buf[16] = "garbage";
        EXPECT_EQ(read_field(rig, c, buf), 0) << c.name;
        EXPECT_STREQ(buf, c.text) << c.name;
        EXPECT_EQ(rig.sent(), "") << c.name;
        EXPECT_EQ(rig.row_text(1), c.screen) << c.name;
    }
}

TEST(ConInput, FieldStartsWhereTheCursorIs) {
    ConsoleRig rig;
    con_print("Name: ");
    rig.line.send("ab\b\r");
    char buf[8];
    ASSERT_TRUE(rig.run([&] { con_input(5, buf, 1, 60000); }));
    EXPECT_EQ(rig.row_text(1), "Name: a");
    // The prompt was sent by con_print. The erasing takes back only the b, so the text in front of
    // the field is left alone.
    EXPECT_EQ(rig.sent(), "Name: ab\b \b\r\n");
}

TEST(ConInput, LocalCallTakesBytesFromTheModem) {
    ConsoleRig rig(/*local=*/true);
    rig.line.send("RING\r");
    char buf[16];
    int16_t result = 99;
    ASSERT_TRUE(rig.run([&] { result = con_input(10, buf, 1, 60000); }));
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(buf, "RING");
    // Bytes from the modem fill the field as keys do but are not echoed; otherwise the modem would
    // get its own RING back.
    EXPECT_EQ(rig.sent(), "");
}

TEST(ConInput, TimeOutKeepsWhatWasTypedAndRestartsOnEveryByte) {
    ConsoleRig rig;
    // The ignored ESC at 50 s restarts the minute; the input ends a minute
    // after the 'b' at about 100 s.
    rig.line.send("a").wait(50000).send("\x1b").wait(50000).send("b");
    char buf[8];
    int16_t result = 99;
    const int64_t start = rig.now_ms();
    ASSERT_TRUE(rig.run([&] { result = con_input(5, buf, 1, 60000); }));
    const int64_t elapsed = rig.now_ms() - start;
    EXPECT_EQ(result, -1);
    EXPECT_STREQ(buf, "ab");
    // Two waits of 50 s and the full minute after the b make 160000 ms; the upper limit allows 300
    // ms on top. Had the ignored byte not restarted the time, the field would have ended at 60 s
    // without the b.
    EXPECT_GE(elapsed, 160000);
    EXPECT_LE(elapsed, 160300);
    // The line end is sent after a time-out as well as after Enter.
    EXPECT_EQ(rig.sent(), "ab\r\n");
}

TEST(ConInput, TimeOutOnAFullFieldKeepsTheLastCharacter) {
    ConsoleRig rig;
    rig.line.send("xyz");
    // Three characters and the terminator fill this buffer exactly.
    char buf[4];
    int16_t result = 99;
    ASSERT_TRUE(rig.run([&] { result = con_input(3, buf, 1, 1000); }));
    EXPECT_EQ(result, -1);
    EXPECT_STREQ(buf, "xyz");
}

TEST(ConInput, F1InARemoteCallRingsChatsAndEndsWithAnEmptyField) {
    ConsoleRig rig;
    // Each key waits for its sign: the first F1 comes after both letters were echoed, so there is
    // text to discard, and the second comes after the chat banner, so that it ends the chat.
    rig.line.send("ab")
        .expect("ab")
        .then(ConsoleRig::key_step(pc::scan::kF1))
        .expect("SysOp Chat Active\r\n\r\n")
        .then(ConsoleRig::key_step(pc::scan::kF1));
    char buf[8];
    int16_t result = 99;
    ASSERT_TRUE(rig.run([&] { result = con_input(5, buf, 1, 60000); }));
    // The result is the same as for Enter on an empty line, so the caller of con_input cannot tell
    // an ended chat from an empty answer.
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(buf, "");
    // The bell, the chat banners, and no line end of the field's own.
    EXPECT_EQ(rig.sent(),
              "ab\a\r\n\r\n        SysOp Chat Active\r\n\r\n\r\n\r\n        SysOp Chat "
              "Ended\r\n\r\n");
}

TEST(ConInput, F1InALocalCallTogglesChatAvailability) {
    struct Case {
        int16_t before;
        int16_t after;
    };
    // The 5 shows that this is no plain negation: only a value of exactly 1 becomes 0, and any
    // other value tried here becomes 1.
    const Case cases[] = {{1, 0}, {0, 1}, {5, 1}};
    for (const auto& c : cases) {
        ConsoleRig rig(/*local=*/true);
        host_config.chat_enabled = c.before;
        rig.type("a");
        // Pressed between the two letters to show that the key neither ends the field nor adds to
        // it.
        rig.press_extended(pc::scan::kF1);
        rig.press_extended(72);  // other extended keys are ignored
        rig.type("b\r");
        char buf[8];
        int16_t result = 99;
        ASSERT_TRUE(rig.run([&] { result = con_input(5, buf, 1, 60000); }));
        EXPECT_EQ(result, 0);
        EXPECT_STREQ(buf, "ab");
        EXPECT_EQ(host_config.chat_enabled, c.after) << c.before;
    }
}

}  // namespace
