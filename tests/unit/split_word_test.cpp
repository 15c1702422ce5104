// Splitting a typed line into words of letters and digits.
#include "logon/split_word.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(SplitWord, WordsAndWhatFollows) {
    const struct {
        const char* text;
        int16_t start;
        size_t capacity;
        const char* word;
        int16_t next;
    } cases[] = {
        {"mary jones secret", 0, 16, "mary", 5},
        {"mary jones secret", 5, 31, "jones", 11},
        {"mary jones secret", 11, 10, "secret", 0},  // the text ends in the word
        {"  mary", 0, 16, "mary", 0},
        {"mary ", 0, 16, "mary", 0},  // separators to the end: no next word
        {"jean-luc picard", 0, 16, "jean", 5},
        {"o'brien", 0, 16, "o", 2},
        {"---", 0, 16, "", 0},
        {"", 0, 16, "", 0},
        {"a.b_c\tD9", 0, 16, "a", 2},
        {"a.b_c\tD9", 4, 16, "c", 6},
        {"abcdefghijklmnopqrst uvw", 0, 16, "abcdefghijklmno", 21},  // cut at the capacity
        {"abcdefghijk", 0, 10, "abcdefghi", 0},
        {"\xe9t\xe9 x", 0, 16, "t", 4},  // bytes above 0x7F separate words
        {"mary", 9, 16, "", 0},          // a start past the end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " @" + std::to_string(c.start));
        char field[40];
        std::memset(field, '#', sizeof field);
        EXPECT_EQ(split_word(field, c.capacity, c.text, c.start), c.next);
        EXPECT_STREQ(field, c.word);
        // Nothing is written past the field.
        for (size_t i = c.capacity; i < sizeof field; ++i)
            ASSERT_EQ(field[i], '#') << i;
    }
}

}  // namespace
