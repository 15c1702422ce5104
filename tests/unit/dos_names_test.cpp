/*
 * Checks how host file names turn into DOS 8.3 names and how DOS wildcards match them, on plain
 * strings without any drive. A list of host names goes in, oldest first, and the DOS names come
 * back at the same indexes. A name without competition gets what dos_wanted_name gives; when that
 * is taken, a numbered alias from dos_alias steps in. The tests compare these functions with each
 * other, because the hash inside an alias is not written out here.
 */
#include "platform/dos/dos_names.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(DosNames, ValidEightThree) {
    struct Case {
        const char* name;
        bool valid;
    };
    // The limits are eight characters before the dot and three after it, in either letter case:
    // NAME12345 has nine and NAME.ABCD four. A leading, trailing or second dot, a space, a plus
    // sign and bytes outside ASCII are refused too.
    const Case cases[] = {
        {"README.TXT", true},   {"readme.txt", true}, {"A", true},
        {"NAME1234.ABC", true}, {"~$&-_{}.@", true},  {"LONGFI~1.TXT", true},
        {"NAME12345", false},   {"NAME.ABCD", false}, {".PROFILE", false},
        {"NAME.", false},       {"A.B.C", false},     {"MY FILE", false},
        {"A+B", false},         {"", false},          {"caf\xc3\xa9", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dos::dos_name_valid(c.name), c.valid) << c.name;
}

TEST(DosNames, AliasesComeFromTheNameAlone) {
    const std::vector<std::string> host = {
        ".bashrc",           "README.TXT",   "a b.c",  "longfilename.txt",
        "longfileother.txt", "my.file.name", "x.html",
    };
    const auto names = dos::dos_short_names(host);
    EXPECT_EQ(names[1], "README.TXT");
    // Shape: two name characters, four hash characters, ~1, the extension.
    const struct {
        size_t at;
        const char* prefix;
        const char* ext;
    } shapes[] = {
        {0, "BA", ""}, {2, "AB", ".C"}, {3, "LO", ".TXT"}, {5, "MY", ".NAM"}, {6, "X", ".HTM"}};
    for (const auto& s : shapes) {
        const std::string& n = names[s.at];
        SCOPED_TRACE(host[s.at] + " -> " + n);
        EXPECT_TRUE(dos::dos_name_valid(n));
        EXPECT_EQ(n.rfind(s.prefix, 0), 0u);
        // Everything from the tilde on is fixed: ".name" is cut to ".NAM" and ".html" to ".HTM",
        // while .bashrc counts as a name without extension.
        EXPECT_EQ(n.substr(n.find('~')), std::string("~1") + s.ext);
        EXPECT_EQ(n, dos::dos_wanted_name(host[s.at]));
    }
    // These two share LO, ~1 and .TXT, so only the hash characters can differ.
    EXPECT_NE(names[3], names[4]);
}

TEST(DosNames, AliasesStayWhenSiblingsComeAndGo) {
    // In order of age, as the caller gives them.
    const std::vector<std::string> first = {"Private Files", "readme.txt", "long name.txt"};
    const auto before = dos::dos_short_names(first);
    // The lists add siblings, then case variants and a host file literally named like the first
    // alias, then take older names away.
    const std::vector<std::vector<std::string>> later = {
        {"Private Files", "readme.txt", "long name.txt", "Private A", "Private B", "long n.txt"},
        {"Private Files", "readme.txt", "long name.txt", "README.TXT", before[0], "Readme.Txt"},
        {"Private Files", "long name.txt"},
        {"long name.txt"},
    };
    for (const auto& names : later) {
        const auto after = dos::dos_short_names(names);
        for (size_t i = 0; i < names.size(); ++i) {
            for (size_t j = 0; j < first.size(); ++j) {
                if (names[i] == first[j]) {
                    EXPECT_EQ(after[i], before[j]) << names[i];
                }
            }
        }
        // Whoever came later takes another name.
        EXPECT_EQ(std::set<std::string>(after.begin(), after.end()).size(), after.size());
    }
    // A name given before is kept although an older sibling wants it again.
    const auto kept = dos::dos_short_names({"README.TXT", "readme.txt"}, {"", "README.TXT"});
    // The second argument gives earlier names by index. Index 1 already had README.TXT, so index 0
    // has to settle for another valid name.
    EXPECT_EQ(kept[1], "README.TXT");
    EXPECT_NE(kept[0], "README.TXT");
    EXPECT_TRUE(dos::dos_name_valid(kept[0]));
}

TEST(DosNames, CollidingAliasesTakeTheNextNumber) {
    // The first alias is listed as an older host name of its own, which pushes the long name on to
    // number 2.
    const std::string a = dos::dos_alias("long name.txt", 1);
    EXPECT_EQ(dos::dos_short_names({a, "long name.txt"})[1], dos::dos_alias("long name.txt", 2));
    EXPECT_EQ(dos::dos_alias("long name.txt", 2).substr(6), "~2.TXT");
    const std::string ten = dos::dos_alias("long name.txt", 10);
    // The part before the dot stays at eight characters, so a longer number eats into the hash:
    // "~2" leaves six characters in front, "~10" leaves five, and these five are the same as under
    // number 1.
    EXPECT_EQ(ten.substr(5), "~10.TXT");
    EXPECT_EQ(ten.substr(0, 5), a.substr(0, 5));
}

TEST(DosNames, WildcardsMatchLikeDos) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    // Name and extension are matched separately. "*" without a dot asks for no extension, so it
    // takes MAKEFILE but not A.TXT, while "*.*" takes both kinds and also "." and "..".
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
        EXPECT_EQ(dos::dos_wildcard_match(c.pattern, c.name), c.match)
            << c.pattern << " " << c.name;
}

}  // namespace
