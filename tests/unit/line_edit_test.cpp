// The wrapped line editor in message mode, byte by byte through a remote
// call, and the word wrap on its own.
#include "console/line_edit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/tables.h"
#include "support/console_rig.h"

namespace {

using kvtest::ConsoleRig;

// Checks wrap_word() on plain buffers, then runs line_edit() in a ConsoleRig with the typed bytes
// queued beforehand. Each edit is judged by its result, by the lines left in the global
// message_draft and by the exact bytes sent to the caller, prompts and erasures included. In these
// cases Enter on an empty line ends the entry, and the result is the index of the last line with
// text, or -1 when there is none. A time-out also gives -1, and F1 gives 0.
std::string rep(int n, char c) {
    return std::string(static_cast<size_t>(n), c);
}

// Back, blank, back: takes one character off the caller's screen. A wrap sends it once for each
// character it carries.
const std::string kErase = "\b \b";

struct WrapCase {
    const char* name;
    std::string line;
    // The length of the carried text; 0 means the line stays as it was.
    int16_t moved;
    std::string kept;
    std::string carried;
};

TEST(WrapWord, CarriesTheLastWordWithinTwentyCharacters) {
    // The two "break from the end" cases fix the limit. With 19 letters after the space, the space
    // is the 20th character from the end and the word moves; with 20 letters it is the 21st and
    // nothing moves. A run of 30 apostrophes is still carried whole, so they do not use up that
    // limit.
    const WrapCase cases[] = {
        {"word after a space", "hello world", 5, "hello ", "world"},
        {"punctuation breaks", "x-y", 1, "x-", "y"},
        {"no break at all", rep(70, 'a'), 0, rep(70, 'a'), ""},
        {"break 20 from the end", rep(50, 'a') + " " + rep(19, 'b'), 19, rep(50, 'a') + " ",
         rep(19, 'b')},
        {"break 21 from the end", rep(49, 'a') + " " + rep(20, 'b'), 0,
         rep(49, 'a') + " " + rep(20, 'b'), ""},
        {"break in the last position", rep(69, 'a') + ".", 0, rep(69, 'a') + ".", ""},
        {"apostrophe keeps the word", rep(64, 'a') + " isn't", 5, rep(64, 'a') + " ", "isn't"},
        {"apostrophes never end the scan", " " + rep(30, '\''), 30, " ", rep(30, '\'')},
        {"short word without a break", "abc", 0, "abc", ""},
    };
    for (const auto& c : cases) {
        char line[85] = {};
        char next[85] = {};
        // The terminator is not copied; the zeroed buffer supplies it, since the longest case is
        // 70 characters in 85 bytes.
        std::memcpy(line, c.line.data(), c.line.size());
        EXPECT_EQ(wrap_word(line, next), c.moved) << c.name;
        EXPECT_EQ(std::string(line), c.kept) << c.name;
        EXPECT_EQ(std::string(next), c.carried) << c.name;
    }
}

struct EditCase {
    const char* name;
    std::string typed;
    int16_t result;
    std::vector<std::string> lines;  // lines 0.. of the draft afterwards
    std::string sent;
};

std::vector<EditCase> edit_cases() {
    std::string twenty_typed;
    std::string twenty_sent;
    std::vector<std::string> twenty_lines;
    for (int i = 1; i <= 20; ++i) {
        const std::string text = "l" + std::to_string(i);
        twenty_typed += text + "\r";
        char prompt[8];
        // The number is padded to two places, giving " 1[" and "20[". No prompt follows the 20th
        // line, as its Enter ends the entry.
        std::snprintf(prompt, sizeof prompt, "%2d[", i);
        twenty_sent += prompt + text + "\r\n";
        twenty_lines.push_back(text);
    }
    std::string nineteen_typed;
    std::string nineteen_sent;
    std::vector<std::string> full_last(19, "x");
    for (int i = 1; i <= 19; ++i) {
        nineteen_typed += "x\r";
        char prompt[8];
        std::snprintf(prompt, sizeof prompt, "%2d[", i);
        nineteen_sent += std::string(prompt) + "x\r\n";
    }
    full_last.push_back(rep(69, 'a') + "f");

    // In the first case 68 letters, a space and the "a" of "abc" make 70. That "a" is erased with
    // one kErase and sent again after the " 2[" prompt, and "bc" follows it. A full stop in the
    // 70th place leaves nothing to carry, so no erasure is sent.
    return {
        {"70th character wraps",
         rep(68, 'a') + " abc\r\r",
         1,
         {rep(68, 'a') + " ", "abc"},
         " 1[" + rep(68, 'a') + " a" + kErase + "\r\n 2[abc\r\n 3[\r\n"},
        {"long word is not carried",
         rep(70, 'a') + "\r",
         0,
         {rep(70, 'a'), ""},
         " 1[" + rep(70, 'a') + "\r\n 2[\r\n"},
        {"break in the last position",
         rep(69, 'a') + ".b\r\r",
         1,
         {rep(69, 'a') + ".", "b"},
         " 1[" + rep(69, 'a') + ".\r\n 2[b\r\n 3[\r\n"},
        {"apostrophe",
         rep(64, 'a') + " isn't\r\r",
         1,
         {rep(64, 'a') + " ", "isn't"},
         " 1[" + rep(64, 'a') + " isn't" + kErase + kErase + kErase + kErase + kErase +
             "\r\n 2[isn't\r\n 3[\r\n"},
        {"empty first line", "\r", -1, {""}, " 1[\r\n"},
        {"empty third line", "one\rtwo\r\r", 1, {"one", "two", ""}, " 1[one\r\n 2[two\r\n 3[\r\n"},
        {"backspace", "ab\bc\r\r", 0, {"ac", ""}, " 1[ab" + kErase + "c\r\n 2[\r\n"},
        {"twenty lines", twenty_typed, 19, twenty_lines, twenty_sent},
        {"the 20th line cannot wrap", nineteen_typed + rep(69, 'a') + " bcdef\r", 19, full_last,
         nineteen_sent + "20[" + rep(69, 'a') + " \bb\bc\bd\be\bf\r\n"},
    };
}

TEST(LineEdit, MessageEntryByteByByte) {
    for (const auto& c : edit_cases()) {
        ConsoleRig rig;
        rig.line.send(c.typed);
        // No case expects 99, so a result that was never assigned cannot pass.
        int16_t result = 99;
        ASSERT_TRUE(rig.run([&] { result = line_edit(70, kEditMessage, 60000); })) << c.name;
        EXPECT_EQ(result, c.result) << c.name;
        for (size_t i = 0; i < c.lines.size(); ++i)
            EXPECT_EQ(std::string(message_draft.lines[i]), c.lines[i]) << c.name << " line " << i;
        EXPECT_EQ(rig.sent(), c.sent) << c.name;
    }
}

TEST(LineEdit, WrapShowsOnTheLocalScreen) {
    ConsoleRig rig;
    rig.line.send(rep(68, 'a') + " abc\r\r");
    ASSERT_TRUE(rig.run([&] { line_edit(70, kEditMessage, 60000); }));
    // The erased "a" is gone from the row, and the space kept at the end of the draft line does
    // not show in the row text.
    EXPECT_EQ(rig.row_text(1), " 1[" + rep(68, 'a'));
    EXPECT_EQ(rig.row_text(2), " 2[abc");
    EXPECT_EQ(rig.row_text(3), " 3[");
}

TEST(LineEdit, TimeOutKeepsTheTextWithoutALineEnd) {
    ConsoleRig rig;
    rig.line.send("one\rab");
    int16_t result = 99;
    const int64_t start = rig.now_ms();
    ASSERT_TRUE(rig.run([&] { result = line_edit(70, kEditMessage, 60000); }));
    // The same value as for an empty first line, though here the draft holds text: -1 alone does
    // not mean that nothing was typed.
    EXPECT_EQ(result, -1);
    // Measured on the rig's clock, with 300 ms allowed beyond the limit.
    EXPECT_GE(rig.now_ms() - start, 60000);
    EXPECT_LE(rig.now_ms() - start, 60300);
    EXPECT_STREQ(message_draft.lines[0], "one");
    EXPECT_STREQ(message_draft.lines[1], "ab");
    EXPECT_EQ(rig.sent(), " 1[one\r\n 2[ab");
}

TEST(LineEdit, F1AtTheHostKeyboardEndsAtOnce) {
    ConsoleRig rig;
    // The key waits until the caller has been sent "abc", so F1 cannot overtake the text.
    rig.line.send("abc").expect("abc").then(ConsoleRig::key_step(pc::scan::kF1));
    int16_t result = 99;
    ASSERT_TRUE(rig.run([&] { result = line_edit(70, kEditMessage, 60000); }));
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(message_draft.lines[0], "abc");
    // F1 sends no line end, just as the time-out does not.
    EXPECT_EQ(rig.sent(), " 1[abc");
}

}  // namespace
