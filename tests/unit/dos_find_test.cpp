/*
 * Checks directory searches on a temporary drive filled with mixed-case, long, hidden and
 * read-only names. The fixture builds the same tree for each test, find_all runs a search to its
 * end, and the result is compared as an ordered list, so order matters as much as content. Two
 * tests also step through DosFindData by hand to check sizes, the end of a search and searches
 * running side by side.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/dos/dos_names.h"
#include "support/temp_drive.h"

namespace {

using kvtest::TempDrive;

struct Found {
    std::string name;
    int attrib;
    bool operator==(const Found&) const = default;
};

// A failing dos_findfirst skips the loop, so a bad path and a pattern without matches both give an
// empty list.
std::vector<Found> find_all(const char* pattern, int attrib) {
    std::vector<Found> out;
    DosFindData fd{};
    for (int rc = dos_findfirst(pattern, &fd, attrib); rc == 0; rc = dos_findnext(&fd))
        out.push_back({fd.name, fd.attrib});
    return out;
}

// GoogleTest prints a Found through this when a comparison fails; attributes appear in
// hexadecimal.
std::ostream& operator<<(std::ostream& os, const Found& f) {
    return os << f.name << "/" << std::hex << f.attrib;
}

constexpr int kDir = kAttrDirectory;
// These names do not fit the DOS form, so their DOS spelling is asked from the naming code and not
// written out here.
const std::string kHidden = dos::dos_wanted_name(".hidden");
const std::string kLong = dos::dos_wanted_name("long name.text");
constexpr int kFile = kAttrArchive;

class DosFind : public ::testing::Test {
  protected:
    void SetUp() override {
        t.put("C/zeta.txt", "zz");
        t.put("C/Alpha.TXT", "a");
        t.put("C/readme", "r");
        t.put("C/.hidden", "h");  // no part of the drive: never found
        t.make_dir("C/.git");
        t.put("C/long name.text", "l");
        t.put("C/Locked.doc", "x");
        chmod(t.host("C/Locked.doc").c_str(), 0444);
        t.make_dir("C/Sub");
        t.make_dir("C/bin");
        // A directory without write permission is still expected as a plain directory, without the
        // read-only attribute that Locked.doc gets.
        chmod(t.host("C/bin").c_str(), 0555);
    }
    TempDrive t;
};

TEST_F(DosFind, SortedWithAttributesAndDots) {
    // Order follows the upper-case DOS names after the two dot entries, not the order of creation.
    // The hidden names stay out even when kAttrHidden is asked for.
    const std::vector<Found> all = {
        {".", kDir},
        {"..", kDir},
        {"ALPHA.TXT", kFile},
        {"BIN", kDir},
        {"LOCKED.DOC", kFile | kAttrReadOnly},
        {kLong, kFile},
        {"README", kFile},
        {"SUB", kDir},
        {"ZETA.TXT", kFile},
    };
    EXPECT_EQ(find_all("C:\\*.*", kDir | kAttrHidden), all);
    EXPECT_EQ(find_all("*.*", kDir | kAttrHidden | kAttrSystem), all);
}

TEST_F(DosFind, PatternsAndSearchAttributes) {
    struct Case {
        const char* pattern;
        int attrib;
        std::vector<std::string> names;
    };
    // Search attributes add directories to the files and do not filter the files out. A pattern
    // without a dot matches only names without an extension: "?E*" finds README, while "?E*.*"
    // finds ZETA.TXT too.
    const std::vector<Case> cases = {
        {"*.*", 0, {"ALPHA.TXT", "LOCKED.DOC", kLong, "README", "ZETA.TXT"}},
        {"*.txt", 0, {"ALPHA.TXT", "ZETA.TXT"}},
        {"*.TXT", kDir, {"ALPHA.TXT", "ZETA.TXT"}},
        {"*", kDir, {".", "..", "BIN", "README", "SUB"}},
        {"?E*", 0, {"README"}},
        {"?E*.*", 0, {"README", "ZETA.TXT"}},
        {"S*.*", 0, {}},
        {"S*.*", kDir, {"SUB"}},
        {"readme", 0, {"README"}},
        {"long name.text", 0, {kLong}},
        {kLong.c_str(), 0, {kLong}},
        {"C:\\SUB", kDir, {"SUB"}},
        {"*.*", kAttrHidden, {"ALPHA.TXT", "LOCKED.DOC", kLong, "README", "ZETA.TXT"}},
        {".hidden", kDir | kAttrHidden, {}},
        {kHidden.c_str(), kDir | kAttrHidden, {}},
        {".GIT", kDir | kAttrHidden, {}},
        {".git\\*.*", kDir | kAttrHidden, {}},
        {"NOTHERE.*", kDir, {}},
        {"NODIR\\*.*", kDir, {}},
        {"README\\*.*", kDir, {}},
        {"C:\\", kDir, {}},
        {"E:*.*", kDir, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> names;
        for (const auto& f : find_all(c.pattern, c.attrib))
            names.push_back(f.name);
        EXPECT_EQ(names, c.names) << c.pattern << " attrib " << c.attrib;
    }
}

TEST_F(DosFind, SubdirectoryHasDotsAndSizes) {
    t.put("C/Sub/Data.bin", std::string(1234, 'x'));
    EXPECT_EQ(dos_chdir("SUB"), 0);
    const std::vector<Found> sub = {{".", kDir}, {"..", kDir}, {"DATA.BIN", kFile}};
    EXPECT_EQ(find_all("*.*", kDir), sub);
    EXPECT_EQ(find_all("C:\\SUB\\*.*", kDir), sub);
    DosFindData fd{};
    ASSERT_EQ(dos_findfirst("DATA.BIN", &fd, 0), 0);
    EXPECT_EQ(fd.size, 1234);
    // Month and day count from 1 in a DOS date, so a real one is not 0.
    EXPECT_NE(fd.date, 0);
    EXPECT_EQ(dos_findnext(&fd), -1);
    EXPECT_EQ(dos_findnext(&fd), -1);  // stays at the end
}

TEST_F(DosFind, InterleavedSearchesKeepTheirPlace) {
    DosFindData a{};
    DosFindData b{};
    // Both searches start before either goes on; a position shared between them would make one
    // skip or repeat names.
    ASSERT_EQ(dos_findfirst("*.TXT", &a, 0), 0);
    ASSERT_EQ(dos_findfirst("*.*", &b, kDir), 0);
    EXPECT_STREQ(a.name, "ALPHA.TXT");
    EXPECT_STREQ(b.name, ".");
    ASSERT_EQ(dos_findnext(&a), 0);
    ASSERT_EQ(dos_findnext(&b), 0);
    EXPECT_STREQ(a.name, "ZETA.TXT");
    EXPECT_STREQ(b.name, "..");
    EXPECT_EQ(dos_findnext(&a), -1);
}

}  // namespace
