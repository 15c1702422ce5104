// The text helpers of the console: upper-casing, the date text, the cutting
// of line ends, taking a command's argument off the menu line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "config/tables.h"
#include "console/console.h"
#include "console/field_input.h"
#include "console/shared_text.h"
#include "platform/pc/machine.h"

namespace {

// Checks the console's text helpers directly, mostly without a console rig, by comparing buffers
// before and after each call. Several tests place marker bytes just beyond the range a helper may
// touch, so a write too far shows up as well as a wrong result. The date test needs a machine with
// a fixed clock and a fixed time zone, and undoes both before it ends. The argument test works on
// the shared call_state.response, which it fills anew for each case.
TEST(StrUpper, UpperCasesInPlaceAndLeavesTheRest) {
    char text[] = "Mary o'Neil 2b ~z{";
    EXPECT_EQ(str_upper(text), text);
    EXPECT_STREQ(text, "MARY O'NEIL 2B ~Z{");
}

// Only ASCII letters fold (code page 437's 0x82 and 0x90, e-acute in both
// cases, stay apart), and a text is not equal to its own beginning.
TEST(StrEqualNocase, AsciiLettersOnlyAndTheWholeText) {
    struct Case {
        const char* a;
        const char* b;
        int16_t equal;
    };
    // "[" and "{", like "@" and the backquote, differ by 0x20 just as the two cases of a letter
    // do, so folding by that bit alone would wrongly call them equal.
    const Case cases[] = {
        {"korvanel.cfg", "KORVANEL.CFG", 1},
        {"Mary", "mARY", 1},
        {"", "", 1},
        {"MARY", "MARYA", 0},
        {"MARYA", "MARY", 0},
        {"[", "{", 0},
        {"\x82", "\x90", 0},
        {"A@", "a`", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(str_equal_nocase(c.a, c.b), c.equal);
    }
}

struct DateCase {
    int64_t epoch_s;
    const char* text;
};

TEST(DateText, WeekdayMonthZeroPaddedDayTimeAndYear) {
    const char* old_tz = std::getenv("TZ");
    // The value is copied because setenv may invalidate the pointer that getenv returned.
    const std::string saved = old_tz != nullptr ? old_tz : "";
    setenv("TZ", "UTC", 1);
    tzset();
    const DateCase cases[] = {
        {731340429, "Fri Mar 05 14:07:09 1993\n"},
        {1767614400, "Mon Jan 05 12:00:00 2026\n"},
        {1798761599, "Thu Dec 31 23:59:59 2026\n"},
    };
    for (const auto& c : cases) {
        pc::Machine m(std::make_unique<pc::VirtualClock>(c.epoch_s * 1000, 0));
        pc::install(&m);
        EXPECT_STREQ(date_text(), c.text);
        EXPECT_EQ(std::strlen(date_text()), 25u);
        // The machine lives on this loop's stack, so it is uninstalled before it is destroyed;
        // otherwise the installed pointer would dangle.
        pc::install(nullptr);
    }
    if (old_tz != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(StripLineEnds, CutsCrAndLfUpToAndIncludingLength) {
    char a[] = "HELLO\r\n";
    strip_line_ends(7, a);
    EXPECT_STREQ(a, "HELLO");
    EXPECT_EQ(a[5], '\0');
    EXPECT_EQ(a[6], '\0');

    // The CR at index 2 becomes a terminator, but the bytes after it are not moved or cleared, so
    // "CD" can still be read from index 3.
    char b[] = "AB\rCD";
    strip_line_ends(5, b);
    EXPECT_STREQ(b, "AB");
    EXPECT_STREQ(b + 3, "CD");

    char c[] = "AB\nCD\n";
    strip_line_ends(1, c);  // positions past the length are left alone
    EXPECT_STREQ(c, "AB\nCD\n");
}

struct ArgumentCase {
    const char* line;
    int16_t start;
    int16_t max_len;
    const char* argument;
};

TEST(TakeCommandArgument, CopiesAtMostTheMaximumAndUsesUpTheMenuLine) {
    // The argument starts at index 2. For "D" that is already past the terminator, where the
    // filler x stands, so the result is empty only if the end of the line is noticed first.
    const ArgumentCase cases[] = {
        {"D TEST.TXT", 2, 12, "TEST.TXT"},
        {"D VERYLONGFILENAME.TXT", 2, 12, "VERYLONGFILE"},
        {"D ABCDEFGHIJKL", 2, 12, "ABCDEFGHIJKL"},
        {"DX", 2, 12, ""},
        {"D", 2, 12, ""},
    };
    for (const auto& c : cases) {
        // With x as filler, the checks below show that exactly the first 128 bytes are cleared,
        // not just the old text.
        std::memset(call_state.response, 'x', sizeof call_state.response);
        std::strcpy(call_state.response, c.line);
        char dest[20];
        std::memset(dest, 0, sizeof dest);
        dest[c.max_len + 1] = '#';  // nothing may be written past the maximum
        take_command_argument(call_state.response, dest, c.start, c.max_len);
        EXPECT_STREQ(dest, c.argument) << c.line;
        EXPECT_EQ(dest[c.max_len + 1], '#');
        for (int i = 0; i < 128; ++i)
            ASSERT_EQ(call_state.response[i], '\0') << c.line << " at " << i;
        EXPECT_EQ(call_state.response[128], 'x');
    }
}

TEST(ZeroFill, ClearsExactlyCountBytes) {
    char buf[8];
    std::memset(buf, 'a', sizeof buf);
    zero_fill(5, buf);
    // Both strings are built with a length of 8, since the zero bytes would otherwise cut them
    // short.
    EXPECT_EQ(std::string(buf, 8), std::string("\0\0\0\0\0aaa", 8));
}

}  // namespace
