// The configuration file's line reader and value forms.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "config/cfg_load.h"
#include "config/tables.h"
#include "platform/dos.h"
#include "support/config_site.h"

namespace {

// Checks the parsing helpers from the smallest up: the field splitter, the value trimmer, the copy
// of a line's rest, the number reader and finally the line reader. Fields are taken in a chain,
// where each call returns the position for the next one and -1 once the line has ended. The line
// reader runs against a real file opened through the DOS layer and is called until it returns
// something other than 0. Several buffers are filled with a marker first, so that a write past the
// end or a lost terminator shows.
struct FieldCase {
    const char* line;
    int16_t position;
    // The capacity without the terminator: the field needs max_length + 1 bytes.
    int16_t max_length;
    // In mode 1 a blank ends a field as a comma does; in mode 0 only the comma does.
    int16_t mode;
    const char* field;
    // The position just behind the separator: in "a b,c" from 0 in mode 1 the blank at index 1
    // ends the field, which gives 2.
    int16_t next;
};

TEST(CfgNextField, CopiesUpToTheSeparatorAndReportsWhereTheLineEnds) {
    const FieldCase cases[] = {
        {"a b,c", 0, 10, 1, "a", 2},       {"a b,c", 2, 10, 1, "b", 4},
        {"a b,c", 4, 10, 1, "c", -1},    // end of the text ends the line
        {"a b,c", 0, 10, 0, "a b", 4},   // mode 0: blanks belong to the field
        {",x", 0, 10, 1, "", 1},         // empty field before a separator
        {"  x", 1, 10, 1, "", 2},        // the second blank is a field of its own
        {"ab#c,d", 0, 10, 0, "ab", -1},  // '#' ends field and line
        {"ab\r\n", 0, 10, 1, "ab", -1},    {"ab\n,cd", 0, 10, 1, "ab", -1},
        {"abcdefgh,x", 0, 3, 0, "abc", 9},  // cut at the capacity; the rest is dropped
        {"abcdefgh", 0, 3, 0, "abc", -1},  {"x,y", -1, 10, 0, "", -1},  // an ended line stays ended
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(std::string("line '") + c.line + "' at " + std::to_string(c.position));
        char field[16] = {};
        // The markers start just behind the terminator's last possible place. With max_length 10
        // they fill bytes 11 to 14, and byte 15 stays zero.
        std::memset(field + c.max_length + 1, 'Z',
                    sizeof field - static_cast<size_t>(c.max_length) - 2);
        // A cut field still moves on to the real separator: "abcdefgh,x" with capacity 3 stores
        // abc, but the scan runs to the comma at index 8 and returns 9.
        EXPECT_EQ(cfg_next_field(c.position, c.line, field, c.max_length, c.mode), c.next);
        // Compared by length, so that the terminator can be checked separately on the next line.
        EXPECT_EQ(std::string(field, std::strlen(c.field)), c.field);
        EXPECT_EQ(field[std::strlen(c.field)], '\0');
        EXPECT_EQ(field[c.max_length + 1], 'Z') << "written past the field";
    }
}

TEST(CfgNextField, LaterCallsOnAnEndedLineLeaveTheirFieldsAlone) {
    const char* line = "USER:John Smith\n";
    char first[16] = {}, last[31] = {}, password[9] = {};
    // Position 5 is the first character behind "USER:". The blank at index 9 ends John, so the
    // second call starts at 10, and the newline then ends the line.
    int16_t pos = cfg_next_field(5, line, first, 15, 1);
    pos = cfg_next_field(pos, line, last, 30, 1);
    EXPECT_EQ(pos, -1);
    // Passing -1 on is allowed: the call returns -1 again and leaves the password as it was, so a
    // caller that clears its fields first can read a missing one as empty.
    EXPECT_EQ(cfg_next_field(pos, line, password, 8, 1), -1);
    EXPECT_STREQ(first, "John");
    EXPECT_STREQ(last, "Smith");
    EXPECT_STREQ(password, "");
}

TEST(CfgStringValue, CutsAtTheCommentAndTrimsTheEndOnly) {
    const struct {
        const char* line;
        int16_t column;
        const char* value;
    } cases[] = {
        {"INIT:ATZ   # reset first\n", 5, "ATZ"},
        {"INIT:  AT&F\t \r\n", 5, "  AT&F"},
        {"INIT:ATZ", 5, "ATZ"},
        {"INIT:#only a comment\n", 5, ""},
        {"INIT: \t\r\n", 5, ""},
        {"INIT:", 5, ""},
        {"INIT:A#B#C", 5, "A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        char line[kCfgLineSize] = {};
        // The buffer was zeroed and one byte is held back, so the copy is terminated whatever the
        // length.
        std::strncpy(line, c.line, kCfgLineSize - 1);
        // Works in place: the value from the given column on is moved to the start of the same
        // buffer, and the keyword is gone afterwards.
        cfg_string_value(line, c.column);
        EXPECT_STREQ(line, c.value);
    }
}

TEST(CfgRestOfLine, KeepsTheLineEnd) {
    char dest[kCfgLineSize];
    std::memset(dest, 'x', sizeof dest);
    cfg_rest_of_line(dest, "EVENT:0300\r\n", 6);
    EXPECT_STREQ(dest, "0300\r\n");
    cfg_rest_of_line(dest, "LOG:", 4);
    EXPECT_STREQ(dest, "");
    cfg_rest_of_line(dest, "AB", 10);  // a column past the end gives nothing
    EXPECT_STREQ(dest, "");
}

// A sign counts only when a digit follows it directly, so "- 5" gives 0. The twenty nines exceed
// even 64 bits and must stop at the 32-bit limit instead of wrapping round to a number that looks
// valid.
TEST(CfgNumber, ReadsLikeTheCLibraryButSaturates) {
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {
        {"5", 5},
        {"  7\n", 7},
        {"\t-3x", -3},
        {"+12", 12},
        {"", 0},
        {"abc", 0},
        {"- 5", 0},
        {"0010", 10},
        {"99999999999999999999", INT32_MAX},
        {"-99999999999999999999", INT32_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cfg_number(c.text), c.value);
    }
}

class CfgReadLine : public ::testing::Test {
  protected:
    // Every line cfg_read_line gives for the file's bytes, then the end.
    std::vector<std::string> lines_of(const std::string& bytes) {
        site.write("T.CFG", bytes);
        DosFile* f = dos_fopen("T.CFG", "r");
        // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void.
        EXPECT_NE(f, nullptr);
        std::vector<std::string> out;
        // The eight spare bytes hold the marker that is tested after each line.
        char line[kCfgLineSize + 8];
        std::memset(line, 'Z', sizeof line);
        // Cleared here so that the text found after the loop must come from this reading.
        std::memset(call_state.error_text, 0, sizeof call_state.error_text);
        while (cfg_read_line(f, line) == 0) {
            out.emplace_back(line);
            EXPECT_EQ(line[kCfgLineSize], 'Z') << "written past the line buffer";
        }
        EXPECT_STREQ(call_state.error_text, "Fatal File Error!\n\n");
        dos_fclose(f);
        return out;
    }
    ConfigSite site;
};

TEST_F(CfgReadLine, SkipsCommentsAndTranslatesLineEnds) {
    // A comment line disappears, while an empty line is returned as a lone newline. The last line
    // has no line end in the file and gets none.
    EXPECT_EQ(lines_of("# one\r\nA\r\n#two\n\nB"), (std::vector<std::string>{"A\n", "\n", "B"}));
}

TEST_F(CfgReadLine, ReadsLongLinesInPiecesOf75) {
    // The third piece starts at its own column 0, so its PORT:2 looks like an ordinary keyword
    // line to whoever parses it.
    std::string long_line = std::string(75, 'a') + std::string(75, 'b') + "PORT:2\n";
    auto lines = lines_of(long_line);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::string(75, 'a'));
    EXPECT_EQ(lines[1], std::string(75, 'b'));
    EXPECT_EQ(lines[2], "PORT:2\n");
}

TEST_F(CfgReadLine, ACommentLongerThanALineLeavesItsRestAsALine) {
    // The '#' and 74 letters make exactly one piece of 75. Only that piece is skipped as a
    // comment; what follows has no '#' in front any more.
    auto lines = lines_of("#" + std::string(74, 'c') + "USER:x\n");
    EXPECT_EQ(lines, (std::vector<std::string>{"USER:x\n"}));
}

TEST_F(CfgReadLine, SurvivesNulBytesAndThousandsOfCharacters) {
    // The length of 6 is needed because a string built from the literal alone would stop at the
    // NUL.
    std::string bytes = std::string("AB\0CD\n", 6) + std::string(5000, 'x') + "\n";
    auto lines = lines_of(bytes);
    ASSERT_FALSE(lines.empty());
    // The helper copies each line as a C string, so CD behind the NUL is not seen here.
    EXPECT_EQ(lines[0], "AB");
    for (const std::string& l : lines)
        EXPECT_LE(l.size(), 75u);
}

TEST_F(CfgReadLine, CtrlZEndsTheFile) {
    // The literal is split because a B directly after \x1a would be read as another hexadecimal
    // digit.
    EXPECT_EQ(lines_of("A\n\x1a"
                       "B\n"),
              (std::vector<std::string>{"A\n"}));
}

}  // namespace
