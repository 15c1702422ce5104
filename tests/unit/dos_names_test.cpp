#include "platform/dos_names.h"

#include <gtest/gtest.h>

namespace {

TEST(DosNames, ValidEightThree) {
    struct Case {
        const char* name;
        bool valid;
    };
    const Case cases[] = {
        {"README.TXT", true},   {"readme.txt", true}, {"A", true},
        {"NAME1234.ABC", true}, {"~$&-_{}.@", true},  {"LONGFI~1.TXT", true},
        {"NAME12345", false},   {"NAME.ABCD", false}, {".PROFILE", false},
        {"NAME.", false},       {"A.B.C", false},     {"MY FILE", false},
        {"A+B", false},         {"", false},          {"caf\xc3\xa9", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pc::dos_name_valid(c.name), c.valid) << c.name;
}

TEST(DosNames, AliasesAreNumberedInNameOrder) {
    // Input sorted in byte order, as a directory listing gives it.
    const std::vector<std::string> host = {
        ".bashrc",           "LONGFI~1.TXT", "README.TXT", "a b.c",  "longfilename.txt",
        "longfileother.txt", "my.file.name", "readme.txt", "x.html",
    };
    const std::vector<std::string> expect = {
        "BASHRC~1",     "LONGFI~1.TXT", "README.TXT",   "AB~1.C",  "LONGFI~2.TXT",
        "LONGFI~3.TXT", "MYFILE~1.NAM", "README~1.TXT", "X~1.HTM",
    };
    EXPECT_EQ(pc::dos_short_names(host), expect);
    EXPECT_EQ(pc::dos_short_names(host), pc::dos_short_names(host));
}

TEST(DosNames, TenthAliasShortensTheName) {
    std::vector<std::string> host;
    for (int i = 0; i < 10; ++i)
        host.push_back("verylongname" + std::to_string(i) + ".txt");
    auto names = pc::dos_short_names(host);
    EXPECT_EQ(names[0], "VERYLO~1.TXT");
    EXPECT_EQ(names[9], "VERYL~10.TXT");
}

TEST(DosNames, WildcardsMatchLikeDos) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    const Case cases[] = {
        {"*.*", "README.TXT", true},
        {"*.*", "MAKEFILE", true},
        {"*.*", ".", true},
        {"*.*", "..", true},
        {"*.TXT", "A.TXT", true},
        {"*.txt", "A.TXT", true},
        {"*.TXT", "A.DOC", false},
        {"*.TXT", ".", false},
        {"*", "MAKEFILE", true},
        {"*", "A.TXT", false},
        {"R?AD*.T?T", "READ.TXT", true},
        {"?.TXT", "AB.TXT", false},
        {"A*B.TXT", "AXYZ.TXT", true},  // DOS ignores what follows '*' in a field
        {"README.TXT", "README.TXT", true},
        {"README", "README.TXT", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pc::dos_wildcard_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

}  // namespace
