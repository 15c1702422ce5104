/*
 * Runs the DOS file calls against real temporary host directories mounted as drives, to check
 * which host file a DOS path reaches and that nothing outside the drive is reached. A test lays
 * out files and links on the host, then calls the global dos_ functions and compares their results
 * or the host files afterwards. Those functions share state: the current drive, one current
 * directory per drive, and the DOS names already given. The order of steps within a test therefore
 * matters, above all where a file's age decides who gets a name.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/dos.h"
#include "platform/dos/dos_device.h"
#include "platform/dos/dos_names.h"
#include "support/temp_drive.h"

namespace {

using kvtest::TempDrive;

// Drives are numbered as dos_getdrive does it, 2 for C: and 3 for D:, with -1 for the current one.
// The error text cannot be mistaken for a directory.
std::string cwd(int drive = -1) {
    char buf[80] = {};
    return dos_getcwd(drive, buf, sizeof buf) == 0 ? buf : "<error>";
}

std::string read_all(const char* path) {
    DosFile* f = dos_fopen(path, "rb");
    if (f == nullptr)
        return "<none>";
    std::string out;
    for (int c; (c = dos_fgetc(f)) != kDosEof;)
        out += static_cast<char>(c);
    dos_fclose(f);
    return out;
}

TEST(DosDrives, SelectAndCurrentDirectoryPerDrive) {
    TempDrive t("CD");
    t.make_dir("C/Files/Sub");
    t.make_dir("D/Work");
    EXPECT_EQ(dos_getdrive(), 2);
    EXPECT_EQ(dos_drive_mounted(3), 1);
    EXPECT_EQ(dos_drive_mounted(4), 0);
    // Drive 4 would be E:, which is not mounted; the failed call has to leave C: selected.
    EXPECT_EQ(dos_setdrive(4), -1);
    EXPECT_EQ(dos_getdrive(), 2);
    EXPECT_EQ(cwd(), "C:\\");

    // Each step: change directory, then what C: and D: report.
    struct Step {
        const char* path;
        int result;
        const char* c_dir;
        const char* d_dir;
    };
    // Each row starts where the one before it ended, so the order matters. A failing row has to
    // leave both directories as they were: ".." at the root is an error, not a step that stays in
    // place, and "C:\FILES\..\.." fails as a whole although its first part is valid.
    const Step steps[] = {
        {"files", 0, "C:\\FILES", "D:\\"},
        {"SUB", 0, "C:\\FILES\\SUB", "D:\\"},
        {"..", 0, "C:\\FILES", "D:\\"},
        {".\\sub\\..\\.", 0, "C:\\FILES", "D:\\"},
        {"\\", 0, "C:\\", "D:\\"},
        {"..", -1, "C:\\", "D:\\"},
        {"C:\\FILES\\..\\..", -1, "C:\\", "D:\\"},
        {"d:work", 0, "C:\\", "D:\\WORK"},  // does not select D:
        {"D:\\", 0, "C:\\", "D:\\"},
        {"C:/Files/Sub/", 0, "C:\\FILES\\SUB", "D:\\"},
        {"nowhere", -1, "C:\\FILES\\SUB", "D:\\"},
        {"E:\\", -1, "C:\\FILES\\SUB", "D:\\"},
        {"", -1, "C:\\FILES\\SUB", "D:\\"},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(dos_chdir(s.path), s.result) << s.path;
        EXPECT_EQ(cwd(2), s.c_dir) << s.path;
        EXPECT_EQ(cwd(3), s.d_dir) << s.path;
        // Naming another drive in a path changes that drive's directory only; selecting it takes
        // dos_setdrive.
        EXPECT_EQ(dos_getdrive(), 2) << s.path;
    }
    EXPECT_EQ(dos_setdrive(3), 0);
    EXPECT_EQ(cwd(), "D:\\");
    char tiny[5];
    EXPECT_EQ(dos_getcwd(2, tiny, sizeof tiny), -1);  // "C:\FILES\SUB" does not fit
}

TEST(DosDrives, MountRejectsBadInput) {
    TempDrive t("C");
    t.put("file", "x");
    std::string error;
    EXPECT_EQ(t.dos().mount('C', t.host("C"), &error), 1);  // twice
    // Neither a character that is no letter, nor a missing directory, nor a plain file can be a
    // drive.
    EXPECT_EQ(t.dos().mount('1', t.host("C"), &error), 1);
    EXPECT_EQ(t.dos().mount('D', t.host("missing"), &error), 1);
    EXPECT_EQ(t.dos().mount('D', t.host("file"), &error), 1);
    EXPECT_FALSE(error.empty());
    // Success here also shows that the two failed attempts left the letter D free, and that a
    // lower-case letter is accepted.
    EXPECT_EQ(t.dos().mount('d', t.host("C"), &error), 0);  // the same directory twice is fine
}

TEST(DosDrives, StartDirectory) {
    TempDrive t("CD");
    t.make_dir("D/Site/long directory name");
    // Made beside C and D, so it exists on the host but has no DOS path.
    t.make_dir("outside");
    std::string error;
    EXPECT_EQ(t.dos().start_in(t.host("D/Site/long directory name"), &error), 0) << error;
    EXPECT_EQ(dos_getdrive(), 3);
    // "Site" fits 8.3 and is only put in upper case, while the long name needs an alias.
    const std::string home = "D:\\SITE\\" + dos::dos_wanted_name("long directory name");
    EXPECT_EQ(cwd(), home);
    // A sibling that sorts first changes neither the alias nor the directory.
    t.put("D/Site/long directory name/MINE.TXT", "mine");
    t.make_dir("D/Site/long dir a");
    EXPECT_EQ(cwd(), home);
    EXPECT_EQ(dos_exists("MINE.TXT"), 1);
    EXPECT_EQ(t.dos().start_in(t.host("outside"), &error), 1);
    EXPECT_NE(error.find("outside every drive"), std::string::npos) << error;
    EXPECT_EQ(t.dos().start_in(t.host("missing"), &error), 1);
}

TEST(DosDrives, WithoutMountsCIsTheStartDirectory) {
    TempDrive t("");
    t.put("C/HERE.TXT", "here");
    // With nothing mounted there is no current drive, until start_in makes the given directory the
    // root of C:.
    EXPECT_EQ(dos_getdrive(), -1);
    std::string error;
    EXPECT_EQ(t.dos().start_in(t.host("C"), &error), 0) << error;
    EXPECT_EQ(cwd(), "C:\\");
    EXPECT_EQ(read_all("here.txt"), "here");
}

TEST(DosPaths, ResolveInAnyLetterCase) {
    TempDrive t("C");
    t.put("C/Docs/ReadMe.Txt", "hello");
    // Besides letter case, the spellings vary the starting point. "docs/readme.txt" and
    // "C:DOCS\README.TXT" start from the current directory, which is the root here, and "\DOCS"
    // from the root of the current drive.
    const char* paths[] = {"C:\\DOCS\\README.TXT", "c:\\docs\\readme.txt",  "C:\\DoCs\\rEaDmE.tXt",
                           "docs/readme.txt",      "\\DOCS\\.\\README.TXT", "C:DOCS\\README.TXT"};
    for (const char* p : paths) {
        EXPECT_EQ(dos_exists(p), 1) << p;
        EXPECT_EQ(read_all(p), "hello") << p;
    }
    EXPECT_EQ(dos_filesize("c:\\docs\\readme.txt"), 5);
    // A directory has no size, so the answer is the same -1 as for a failure.
    EXPECT_EQ(dos_filesize("C:\\DOCS"), -1);
    EXPECT_EQ(dos_exists("C:\\DOCS\\README.TX"), 0);
    // Nothing may follow a plain file, not even a closing backslash, whereas a directory may carry
    // one.
    EXPECT_EQ(dos_exists("C:\\DOCS\\README.TXT\\X"), 0);
    EXPECT_EQ(dos_exists("C:\\DOCS\\README.TXT\\"), 0);
    EXPECT_EQ(dos_exists("C:\\DOCS\\"), 1);
    // A wildcard is not expanded here, so a matching file does not make the path exist.
    EXPECT_EQ(dos_exists("C:\\DOCS\\*.TXT"), 0);
    EXPECT_EQ(dos_exists("D:\\DOCS"), 0);
    std::string host;
    ASSERT_EQ(dos_host_path("c:\\docs\\readme.txt", &host), 0);
    // The temporary directory may itself be reached through a link, so the expected path is made
    // canonical before the comparison.
    EXPECT_EQ(host, std::filesystem::canonical(t.host("C/Docs/ReadMe.Txt")).string());
    ASSERT_EQ(dos_host_path(".", &host), 0);
    EXPECT_EQ(host, std::filesystem::canonical(t.host("C")).string());
    EXPECT_EQ(dos_host_path("C:\\NOFILE", &host), -1);
}

TEST(DosPaths, AliasesAndLongNamesBothResolve) {
    TempDrive t("C");
    t.put("C/long file name.txt", "first");
    t.put("C/long file other.txt", "second");
    t.put("C/Long Directory/inner file.text", "inner");
    struct Case {
        const char* path;
        const char* content;
    };
    // Either function gives the alias of a name without competition. The two files start alike, so
    // a numbering by position could mix them up; the contents show whether it did.
    const std::string first = dos::dos_wanted_name("long file name.txt");
    const std::string second = dos::dos_short_names({"long file other.txt"})[0];
    const std::string dir = dos::dos_wanted_name("Long Directory");
    const std::string inner = "C:\\" + dir + "\\" + dos::dos_wanted_name("inner file.text");
    // The rows hold pointers into the strings above, which therefore have to outlive this table.
    // The inner path uses an alias at both levels, and its long spelling has to reach the same
    // file.
    const Case cases[] = {
        {first.c_str(), "first"},        {second.c_str(), "second"},
        {"long file name.txt", "first"}, {"LONG FILE OTHER.TXT", "second"},
        {inner.c_str(), "inner"},        {"C:\\long directory\\inner file.text", "inner"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_all(c.path), c.content) << c.path;
    EXPECT_EQ(dos_chdir("long directory"), 0);
    // The directory was entered by its long name but is reported by its alias.
    EXPECT_EQ(cwd(), "C:\\" + dir);
}

TEST(DosPaths, ConfinedToTheDrive) {
    for (bool kernel : {true, false}) {
        SCOPED_TRACE(kernel ? "openat2" : "openat");
        TempDrive t("C");
        // The first argument turns openat2 on or off. Both ways of walking a path have to give the
        // same answers, so the whole set of cases runs once for each.
        t.dos().set_kernel_features(kernel, true);
        t.put("secret.txt", "secret");
        t.put("C/Sub/inside.txt", "inside");
        // Three links lead out: an absolute one to a file, one to a directory, and a relative one
        // that climbs from C/Sub through C to the directory holding secret.txt. Two more stay
        // within the drive, and the last has no target.
        ASSERT_EQ(symlink(t.host("secret.txt").c_str(), t.host("C/out.txt").c_str()), 0);
        ASSERT_EQ(symlink(t.host("").c_str(), t.host("C/Up").c_str()), 0);
        ASSERT_EQ(symlink("../..", t.host("C/Sub/Rel").c_str()), 0);
        ASSERT_EQ(symlink("Sub/inside.txt", t.host("C/in.txt").c_str()), 0);
        ASSERT_EQ(symlink("Sub", t.host("C/SubLink").c_str()), 0);
        ASSERT_EQ(symlink("missing", t.host("C/dangling").c_str()), 0);

        struct Case {
            const char* path;
            bool exists;
        };
        // A link is judged by where it ends: those that stay in the drive work like the file or
        // directory they point to, the others look as if they were not there.
        const Case cases[] = {
            {"C:\\OUT.TXT", false},
            {"C:\\UP", false},
            {"C:\\UP\\SECRET.TXT", false},
            {"C:\\SUB\\REL", false},
            {"C:\\SUB\\REL\\SECRET.TXT", false},
            {"C:\\..\\SECRET.TXT", false},
            {"C:\\DANGLING", false},
            {"C:\\IN.TXT", true},
            {"C:\\SUBLINK\\INSIDE.TXT", true},
            {"C:\\SUBLINK\\..\\IN.TXT", true},
        };
        for (const auto& c : cases)
            EXPECT_EQ(dos_exists(c.path), c.exists ? 1 : 0) << c.path;
        EXPECT_EQ(read_all("C:\\IN.TXT"), "inside");
        EXPECT_EQ(dos_fopen("C:\\OUT.TXT", "w"), nullptr);
        EXPECT_EQ(dos_fopen("C:\\DANGLING", "w"), nullptr);  // would create outside
        EXPECT_EQ(dos_chdir("C:\\UP"), -1);
        EXPECT_EQ(dos_remove("C:\\OUT.TXT"), -1);
        // Neither the attempt to write through the link nor the one to remove it may have touched
        // the target.
        EXPECT_EQ(t.get("secret.txt"), "secret");
        DosFindData fd{};
        EXPECT_EQ(dos_findfirst("C:\\UP\\*.*", &fd, kAttrDirectory), -1);
    }
}

}  // namespace

namespace {

// The DOS name a directory search gives the entry `pattern` names.
std::string found_name(const char* pattern) {
    // kAttrDirectory lets directories match as well as files, which the search for "private files"
    // needs.
    DosFindData fd{};
    return dos_findfirst(pattern, &fd, kAttrDirectory) == 0 ? fd.name : "<none>";
}

TEST(DosPaths, AliasesStayWhenSiblingsComeAndGo) {
    TempDrive t;
    t.put("C/Private Files/KEY.TXT", "key");
    t.put("C/readme.txt", "lower");
    // Taken while the directory has no rivals; the rest of the test keeps using this text as a
    // program would that remembered the path.
    const std::string alias = found_name("private files");
    const std::string dir = "C:\\" + alias;
    EXPECT_EQ(found_name("readme.txt"), "README.TXT");
    // Siblings that sort before, one named like the alias, a case variant.
    t.make_dir("C/Private A");
    t.make_dir("C/Private B");
    t.put("C/" + alias, "literal");
    t.put("C/README.TXT", "upper");
    // The siblings are removed at the end of the first round, so the second checks the same names
    // without them. The removals of the second round find nothing, which std::filesystem::remove
    // reports as false instead of throwing.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "siblings there" : "siblings gone");
        EXPECT_EQ(found_name("private files"), alias);
        EXPECT_EQ(read_all((dir + "\\KEY.TXT").c_str()), "key");
        EXPECT_EQ(dos_chdir(dir.c_str()), 0);
        EXPECT_EQ(cwd(), dir);
        EXPECT_EQ(dos_chdir("\\"), 0);
        // The younger README.TXT on the host is spelled exactly like this, yet the older
        // readme.txt already holds the DOS name.
        EXPECT_EQ(read_all("README.TXT"), "lower");
        std::filesystem::remove(t.host("C/Private A"));
        std::filesystem::remove(t.host("C/Private B"));
        std::filesystem::remove(t.host("C/" + alias));
    }
    // The younger case variant keeps the name it was given when the older goes.
    DosFindData fd{};
    // The name given to the younger file is not known beforehand, so it is found by content: of
    // the files listed, it is the one that reads "upper".
    std::string variant;
    for (int rc = dos_findfirst("*.*", &fd, 0); rc == 0; rc = dos_findnext(&fd)) {
        if (std::string(fd.name) != "README.TXT" && read_all(fd.name) == "upper")
            variant = fd.name;
    }
    ASSERT_FALSE(variant.empty());
    std::filesystem::remove(t.host("C/readme.txt"));
    EXPECT_EQ(read_all(variant.c_str()), "upper");
}

TEST(DosPaths, OfTwoNamesAskingForOneDosNameTheOlderHasIt) {
    // Both orders are tried, so that neither sorting nor letter case can explain which file wins.
    for (bool lower_first : {true, false}) {
        TempDrive t;  // a fresh layer: nothing given before
        const char* names[2] = {"readme.txt", "README.TXT"};
        const char* first = names[lower_first ? 0 : 1];
        const char* second = names[lower_first ? 1 : 0];
        t.put(std::string("C/") + first, "first");
        // Birth times come from a coarse clock: two files made within one tick
        // are equally old (then the inode number, which may be reused, decides).
        // The second is made once the clock has moved on.
        const auto born = [](const std::string& path) {
            struct statx sx {};
            statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx);
            return std::make_pair(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
        };
        const auto first_born = born(t.host(std::string("C/") + first));
        // At most 1000 tries with a pause of 1 ms each, so a birth time that never changes costs
        // about a second instead of hanging the test.
        for (int tries = 0; tries < 1000; ++tries) {
            t.put("probe", "");  // beside the drive, not in it
            if (born(t.host("probe")) != first_born)
                break;
            usleep(1000);
        }
        t.put(std::string("C/") + second, "second");
        EXPECT_EQ(read_all("README.TXT"), "first") << first;
        // The second file would be a valid DOS name by itself, but with that name taken it gets
        // its first numbered alias.
        EXPECT_EQ(read_all(dos::dos_alias(second, 1).c_str()), "second") << first;
    }
}

TEST(DosPaths, ALinkedDirectoryIsReportedByItsRealPlace) {
    TempDrive t;
    t.make_dir("C/Sub/Deep");
    // Self points to the directory it lies in, so SELF\SELF\SUB passes the root twice. Abs holds
    // an absolute host path that ends inside the drive, and Back climbs out of Sub, enters it
    // again and takes one more turn through Deep.
    ASSERT_EQ(symlink(".", t.host("C/Self").c_str()), 0);
    ASSERT_EQ(symlink("Sub", t.host("C/SubLink").c_str()), 0);
    ASSERT_EQ(symlink(t.host("C/Sub/Deep").c_str(), t.host("C/Sub/Abs").c_str()), 0);
    ASSERT_EQ(symlink("../Sub/./Deep/..", t.host("C/Sub/Back").c_str()), 0);
    const struct {
        const char* path;
        const char* dir;
    } cases[] = {
        {"C:\\SELF\\SELF\\SUB", "C:\\SUB"},
        {"C:\\SELF", "C:\\"},
        {"C:\\SUBLINK", "C:\\SUB"},
        {"C:\\SUBLINK\\DEEP", "C:\\SUB\\DEEP"},
        {"C:\\SELF\\SUB\\ABS", "C:\\SUB\\DEEP"},
        {"C:\\SUB\\BACK", "C:\\SUB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dos_chdir(c.path), 0) << c.path;
        EXPECT_EQ(cwd(), c.dir) << c.path;
    }
    ASSERT_EQ(dos_chdir("C:\\SELF\\SUBLINK"), 0);
    // The relative step starts from the real C:\SUB, and no trace of the links remains in the
    // reported path.
    EXPECT_EQ(dos_chdir("DEEP"), 0);
    EXPECT_EQ(cwd(), "C:\\SUB\\DEEP");
}

TEST(DosPaths, ACurrentDirectoryPathHoldsAtMost63Characters) {
    TempDrive t;
    // C:\ + 6 names of 8 characters with their backslashes (56), then one more.
    const std::string six = "AAAAAAA1/AAAAAAA2/AAAAAAA3/AAAAAAA4/AAAAAAA5/AAAAAAA6";
    t.make_dir("C/" + six + "/ABCDEF/X");
    t.make_dir("C/" + six + "/ABCDEFG");
    std::string dos = "C:\\" + six;
    // The host spelling made the directories; the same text with backslashes serves as the DOS
    // path.
    for (char& c : dos) {
        if (c == '/')
            c = '\\';
    }
    // The six levels take 56 characters. "\ABCDEFG" adds 8 and makes 64, "\ABCDEF" adds 7 and
    // makes 63, which is the last length that fits.
    EXPECT_EQ(dos_chdir((dos + "\\ABCDEFG").c_str()), -1);  // 64
    EXPECT_EQ(cwd(), "C:\\");
    EXPECT_EQ(dos_chdir((dos + "\\ABCDEF").c_str()), 0);  // 63
    EXPECT_EQ(cwd().size(), 63u);
    // Two more characters would make 65, so the step is refused and the current directory stays.
    EXPECT_EQ(dos_chdir("X"), -1);
    EXPECT_EQ(cwd(), dos + "\\ABCDEF");
    EXPECT_EQ(dos_exists("X"), 1);  // reachable, only not as the current directory
}

}  // namespace

namespace {

// Host names beginning with a dot are no part of a drive, by any name, alias
// or link; "." and ".." in a DOS path stay navigation.
TEST(DosPaths, NamesBeginningWithADotAreNoPartOfTheDrive) {
    TempDrive t;
    t.put("C/.bash_history", "history");
    t.put("C/.cache/x.txt", "cached");
    t.put("C/Sub/ok.txt", "ok");
    t.put("C/-C", "dash");
    // The links have ordinary names but end at hidden files: beside them, through "..", by way of
    // a hidden directory and by an absolute path.
    ASSERT_EQ(symlink(".bash_history", t.host("C/hist.txt").c_str()), 0);
    ASSERT_EQ(symlink("../.bash_history", t.host("C/Sub/up.txt").c_str()), 0);
    ASSERT_EQ(symlink(".cache", t.host("C/CacheLink").c_str()), 0);
    ASSERT_EQ(symlink(t.host("C/.cache/x.txt").c_str(), t.host("C/abs.txt").c_str()), 0);
    // The naming function still computes an alias for a hidden name, so the test can try the one
    // the file would have had.
    const std::string alias = dos::dos_wanted_name(".bash_history");
    const std::string cache = dos::dos_wanted_name(".cache");
    for (const std::string& path :
         {alias, dos::dos_alias(".bash_history", 2), std::string(".bash_history"),
          std::string("C:\\.BASH_HISTORY"), cache, cache + "\\X.TXT", std::string(".cache\\x.txt"),
          std::string("HIST.TXT"), std::string("SUB\\UP.TXT"), std::string("CACHELINK\\X.TXT"),
          std::string("ABS.TXT")}) {
        // Each path fails in the same way for every operation, as if no such file existed.
        EXPECT_EQ(dos_exists(path.c_str()), 0) << path;
        EXPECT_EQ(read_all(path.c_str()), "<none>") << path;
        EXPECT_EQ(dos_chdir(path.c_str()), -1) << path;
        EXPECT_EQ(dos_remove(path.c_str()), -1) << path;
        EXPECT_EQ(dos_rename(path.c_str(), "TAKEN"), -1) << path;
    }
    // Creation is refused as well, so a program cannot make a file that it could not see
    // afterwards.
    for (const char* created : {".bash_history", ".new", ".", "..", "..."})
        EXPECT_EQ(dos_fopen(created, "w"), nullptr) << created;
    EXPECT_EQ(dos_rename("SUB\\OK.TXT", ".ok"), -1);
    EXPECT_EQ(t.get("C/.bash_history"), "history");
    // TAKEN was the target of the renames above; its presence would mean that one of them went
    // through.
    EXPECT_FALSE(std::filesystem::exists(t.host("C/TAKEN")));
    EXPECT_FALSE(std::filesystem::exists(t.host("C/.new")));

    for (const char* path : {"SUB\\.\\OK.TXT", ".\\SUB\\OK.TXT", "SUB\\..\\SUB\\OK.TXT",
                             "C:\\SUB\\.\\..\\SUB\\OK.TXT"})
        EXPECT_EQ(read_all(path), "ok") << path;
    // A leading dash, unlike a leading dot, has no special meaning.
    EXPECT_EQ(read_all("-C"), "dash");
    EXPECT_EQ(read_all("C:\\-c"), "dash");
    EXPECT_EQ(dos_chdir("SUB\\."), 0);
    EXPECT_EQ(cwd(), "C:\\SUB");
    EXPECT_EQ(dos_chdir(".."), 0);
    EXPECT_EQ(cwd(), "C:\\");

    // A start directory below a hidden one has no DOS path.
    t.make_dir("C/.site/home");
    std::string error;
    EXPECT_EQ(t.dos().start_in(t.host("C/.site/home"), &error), 1);
    EXPECT_NE(error.find("'.'"), std::string::npos) << error;
}

// One file reached by links, a linked directory, a hard link and a second
// drive on the same directory is one file; cycles and nothing are neither.
TEST(DosPaths, SameFileByWhateverNameLeadsToIt) {
    TempDrive t;
    t.put("C/Site/KORVANEL.CFG", "secret");
    // The same content in a separate file, to show that contents do not count.
    t.put("C/Files/copy.txt", "secret");
    ASSERT_EQ(symlink("../Site/KORVANEL.CFG", t.host("C/Files/CfgLink.txt").c_str()), 0);
    ASSERT_EQ(symlink("../Site", t.host("C/Files/Home").c_str()), 0);
    // Passes two links, since Home is itself a link to the directory Site.
    ASSERT_EQ(symlink("Home/KORVANEL.CFG", t.host("C/Files/via.txt").c_str()), 0);
    ASSERT_EQ(link(t.host("C/Site/KORVANEL.CFG").c_str(), t.host("C/Files/hard.txt").c_str()), 0);
    ASSERT_EQ(symlink("loop2", t.host("C/Files/loop1").c_str()), 0);
    ASSERT_EQ(symlink("loop1", t.host("C/Files/loop2").c_str()), 0);
    ASSERT_EQ(symlink("self", t.host("C/Files/self").c_str()), 0);
    std::string error;
    ASSERT_EQ(t.dos().mount('E', t.host("C"), &error), 0) << error;
    const char* cfg = "C:\\SITE\\KORVANEL.CFG";
    // The result is 1 for the same file or directory, 0 for two different ones, and -1 when either
    // path leads to nothing definite: a cycle, a missing file or a wildcard.
    const struct {
        const char* a;
        const char* b;
        int result;
    } cases[] = {
        {"C:\\FILES\\CFGLINK.TXT", cfg, 1},   {"c:\\files\\home\\korvanel.cfg", cfg, 1},
        {"C:\\FILES\\VIA.TXT", cfg, 1},       {"C:\\FILES\\HARD.TXT", cfg, 1},
        {"E:\\SITE\\KORVANEL.CFG", cfg, 1},   {cfg, cfg, 1},
        {"C:\\FILES\\HOME", "C:\\SITE\\", 1}, {"E:\\SITE\\.", "C:\\FILES\\..\\SITE", 1},
        {"C:\\FILES\\COPY.TXT", cfg, 0},      {"C:\\FILES", "C:\\SITE", 0},
        {"C:\\FILES\\LOOP1", cfg, -1},        {"C:\\FILES\\SELF", cfg, -1},
        {"C:\\FILES\\NONE", cfg, -1},         {cfg, "C:\\SITE\\*.*", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dos_same_file(c.a, c.b), c.result) << c.a << " / " << c.b;
        // Swapping the arguments may not change the answer, so an unusable path is noticed in
        // either position.
        EXPECT_EQ(dos_same_file(c.b, c.a), c.result) << c.b << " / " << c.a;
    }
}

}  // namespace
