/*
 * Checks the DOS file calls on temporary drives: text and binary translation, update mode, refused
 * opens, renames, environment variables, clamped file times and files that receive their name
 * last. The usual path is to lay out host files with put and make_dir, act through dos_ calls on
 * DOS paths, and then look at the host side with get or stat, so a mistake in writing is not
 * masked by the same mistake in reading. The crash test repeats one save on a fresh drive, cut off
 * one step later each time, and checks what remains before and after dos_finish_replace.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "platform/dos.h"
#include "support/temp_drive.h"

namespace {

using kvtest::TempDrive;

std::string read_with(const char* path, const char* mode) {
    DosFile* f = dos_fopen(path, mode);
    if (f == nullptr)
        return "<none>";
    std::string out;
    char buf[7];
    size_t n = 0;
    while ((n = dos_fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    EXPECT_EQ(dos_feof(f), 1);
    dos_fclose(f);
    return out;
}

TEST(DosFiles, TextModeTranslatesAndBinaryDoesNot) {
    TempDrive t;
    struct Case {
        const char* on_disk;
        const char* text_read;
    };
    // Only the CR directly before an LF is dropped: "a\r\r\nb" reads as "a\r\nb", and a lone CR
    // passes through. The byte 0x1A ends a text file, so the "two" behind it shows up in binary
    // mode alone.
    const Case reads[] = {
        {"a\r\nb\r\n", "a\nb\n"},    {"a\nb", "a\nb"}, {"a\rb\r", "a\rb\r"}, {"a\r\r\nb", "a\r\nb"},
        {"one\r\n\x1Atwo", "one\n"}, {"\x1A", ""},
    };
    for (const auto& c : reads) {
        t.put("C/T.TXT", c.on_disk);
        EXPECT_EQ(read_with("T.TXT", "r"), c.text_read) << c.on_disk;
        EXPECT_EQ(read_with("T.TXT", "rb"), c.on_disk);
    }

    // Each LF goes to disk as CR LF, but the results count the caller's bytes: "n 42\n" gives 5
    // and "x\ny" gives 3, although they take 6 and 4 bytes on disk.
    DosFile* f = dos_fopen("OUT.TXT", "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(dos_fputs("line 1\n", f), 0);
    EXPECT_EQ(dos_fputc('\n', f), '\n');
    EXPECT_EQ(dos_fprintf(f, "%s %d\n", "n", 42), 5);
    EXPECT_EQ(dos_fwrite("x\ny", 1, 3, f), 3u);
    dos_fclose(f);
    EXPECT_EQ(t.get("C/OUT.TXT"), "line 1\r\n\r\nn 42\r\nx\r\ny");

    // Appending continues the unfinished last line: the LF at the start of the new text turns the
    // "y" already there into "y\r\n".
    f = dos_fopen("OUT.TXT", "a");
    dos_fputs("\nz\n", f);
    dos_fclose(f);
    EXPECT_EQ(t.get("C/OUT.TXT"), "line 1\r\n\r\nn 42\r\nx\r\ny\r\nz\r\n");

    // In binary mode the lone LF, the 0x1A and the CR LF pair must all reach the disk unchanged,
    // six bytes in and six bytes out.
    f = dos_fopen("OUT.BIN", "wb");
    dos_fwrite("a\nb\x1A\r\n", 1, 6, f);
    dos_fclose(f);
    EXPECT_EQ(t.get("C/OUT.BIN"), "a\nb\x1A\r\n");
}

TEST(DosFiles, FgetsReadsLinesInTextMode) {
    TempDrive t;
    t.put("C/LINES.TXT", "first\r\nsecond line\r\nlast");
    DosFile* f = dos_fopen("lines.txt", "r");
    ASSERT_NE(f, nullptr);
    // Eight bytes hold seven characters and the closing NUL, so "second line\n" comes back as
    // "second " and "line\n". The LF is kept in the result, and the last line is returned although
    // no line end follows it.
    char buf[8];
    const char* expect[] = {"first\n", "second ", "line\n", "last"};
    for (const char* e : expect) {
        ASSERT_NE(dos_fgets(buf, sizeof buf, f), nullptr);
        EXPECT_STREQ(buf, e);
    }
    EXPECT_EQ(dos_fgets(buf, sizeof buf, f), nullptr);
    EXPECT_EQ(dos_feof(f), 1);
    // Seeking back must clear the end flag that the failed dos_fgets left set; reading the first
    // byte again then puts the position at 1.
    EXPECT_EQ(dos_fseek(f, 0, SEEK_SET), 0);
    EXPECT_EQ(dos_feof(f), 0);
    EXPECT_EQ(dos_fgetc(f), 'f');
    EXPECT_EQ(dos_ftell(f), 1);
    dos_fclose(f);
}

TEST(DosFiles, UpdateModeSwitchesBetweenReadAndWrite) {
    TempDrive t;
    t.put("C/REC.DAT", "0123456789");
    DosFile* f = dos_fopen("REC.DAT", "r+b");
    ASSERT_NE(f, nullptr);
    // Reading and writing alternate without a seek, which standard C streams would require, and
    // they share one position: '0' is read at 0, X replaces the byte at 1, and the next read
    // yields '2' from offset 2.
    EXPECT_EQ(dos_fgetc(f), '0');
    EXPECT_EQ(dos_fputc('X', f), 'X');
    EXPECT_EQ(dos_fgetc(f), '2');
    EXPECT_EQ(dos_fseek(f, -1, SEEK_END), 0);
    EXPECT_EQ(dos_fputc('Y', f), 'Y');
    // The host file is read while f is still open, so the comparison depends on the commit having
    // passed on what was written.
    EXPECT_EQ(dos_commit(f), 0);
    EXPECT_EQ(t.get("C/REC.DAT"), "0X2345678Y");
    dos_fclose(f);
}

TEST(DosFiles, WhatCannotBeOpened) {
    TempDrive t;
    t.make_dir("C/Dir");
    t.put("C/RO.TXT", "keep");
    // The file is written before its mode becomes 0444. A process running as root is normally not
    // held back by these bits on the host, so there the refusals below must come from the DOS
    // layer itself.
    chmod(t.host("C/RO.TXT").c_str(), 0444);
    // Covers directories, a missing file, writing modes on a read-only file, names that cannot be
    // created (a blank, a wildcard, a missing parent, a trailing backslash) and unknown mode
    // letters. RO.TXT itself is readable, so "x" and "rq" fail because of the mode string.
    const struct {
        const char* path;
        const char* mode;
    } refused[] = {
        {"DIR", "r"},           {"DIR", "rb"},          {"DIR", "w"},      {"C:\\", "r"},
        {"MISSING.TXT", "r"},   {"RO.TXT", "w"},        {"RO.TXT", "a"},   {"RO.TXT", "r+"},
        {"long name.txt", "w"}, {"NOPE\\NEW.TXT", "w"}, {"NEW*.TXT", "w"}, {"NEW.TXT\\", "w"},
        {"RO.TXT\\", "r"},      {"RO.TXT", "x"},        {"RO.TXT", "rq"},
    };
    for (const auto& r : refused) {
        DosFile* f = dos_fopen(r.path, r.mode);
        EXPECT_EQ(f, nullptr) << r.path << " " << r.mode;
        if (f != nullptr)
            dos_fclose(f);
    }
    // A "w" open that truncated the file before refusing it would be noticed here.
    EXPECT_EQ(t.get("C/RO.TXT"), "keep");
    DosFile* f = dos_fopen("RO.TXT", "r");
    EXPECT_NE(f, nullptr);
    dos_fclose(f);
}

TEST(DosFiles, NewFilesAreCreatedInUpperCase) {
    TempDrive t;
    t.make_dir("C/Sub");
    // The new name is stored in upper case, while the existing host directory keeps its spelling
    // "Sub" and is matched without regard to case.
    DosFile* f = dos_fopen("c:\\sub\\new.txt", "wb");
    ASSERT_NE(f, nullptr);
    dos_fputs("n", f);
    dos_fclose(f);
    EXPECT_EQ(t.get("C/Sub/NEW.TXT"), "n");
    f = dos_fopen("C:\\SUB\\New.Txt", "ab");  // the same file, in another case
    dos_fputs("m", f);
    dos_fclose(f);
    EXPECT_EQ(t.get("C/Sub/NEW.TXT"), "nm");
}

TEST(DosFiles, RenameRemoveExistsSize) {
    // Two drives are needed to show that a rename does not cross from one to the other.
    TempDrive t("CD");
    t.put("C/A.TXT", "abc");
    t.put("C/B.TXT", "b");
    t.put("C/RO.TXT", "ro");
    t.make_dir("C/Sub");
    chmod(t.host("C/RO.TXT").c_str(), 0444);

    EXPECT_EQ(dos_rename("a.txt", "B.TXT"), -1);  // never replaces
    EXPECT_EQ(dos_rename("a.txt", "D:\\A.TXT"), -1);
    EXPECT_EQ(dos_rename("a.txt", "long name.txt"), -1);
    EXPECT_EQ(dos_rename("none.txt", "Z.TXT"), -1);
    // A rename may move a file into another directory of the same drive; the final name is stored
    // in upper case, as for a newly created file.
    EXPECT_EQ(dos_rename("a.txt", "sub\\c.txt"), 0);
    EXPECT_EQ(t.get("C/Sub/C.TXT"), "abc");
    EXPECT_EQ(dos_exists("A.TXT"), 0);
    EXPECT_EQ(dos_filesize("SUB\\C.TXT"), 3);
    // Renaming a directory takes its contents along, so C.TXT is reachable under FILES at once.
    EXPECT_EQ(dos_rename("SUB", "FILES"), 0);
    EXPECT_EQ(dos_exists("FILES\\C.TXT"), 1);

    EXPECT_EQ(dos_remove("RO.TXT"), -1);  // read-only
    EXPECT_EQ(dos_exists("RO.TXT"), 1);
    EXPECT_EQ(dos_remove("FILES"), -1);  // a directory
    EXPECT_EQ(dos_remove("MISSING"), -1);
    EXPECT_EQ(dos_remove("b.txt"), 0);
    EXPECT_EQ(dos_exists("B.TXT"), 0);
    EXPECT_EQ(dos_filesize("B.TXT"), -1);
}

TEST(DosEnvironment, SetGetAndRemove) {
    TempDrive t;
    EXPECT_EQ(dos_setenv("KV_TEST_PROMPT", "$p$g"), 0);
    EXPECT_STREQ(dos_getenv("KV_TEST_PROMPT"), "$p$g");
    // A null value removes the variable, after which the lookup returns null and not an empty
    // string.
    EXPECT_EQ(dos_setenv("KV_TEST_PROMPT", nullptr), 0);
    EXPECT_EQ(dos_getenv("KV_TEST_PROMPT"), nullptr);
    // An equals sign separates name from value in the environment, so a name that contains one is
    // refused, as is an empty name.
    EXPECT_EQ(dos_setenv("A=B", "x"), -1);
    EXPECT_EQ(dos_setenv("", "x"), -1);
}

}  // namespace

namespace {

// A DOS date holds the year since 1980 in seven bits, which ends at 2107, and the time holds
// seconds halved in five bits. Later years therefore become 31 December 2107, 23:59:58 (29 stands
// for 58 seconds), and earlier ones 1 January 1980, 00:00. The 2107 case lies in range and must
// come back exactly.
TEST(DosFiles, FileTimesClampToWhatADosDateHolds) {
    TempDrive t;
    t.put("C/F.TXT", "f");
    const struct {
        int year;
        uint16_t date;
        uint16_t time;
    } cases[] = {
        {2108, ((2107 - 1980) << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
        {3000, ((2107 - 1980) << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
        {1975, (1 << 5) | 1, 0},
        {2107, ((2107 - 1980) << 9) | (6 << 5) | 15, 12 << 11},
    };
    for (const auto& c : cases) {
        tm local{};
        local.tm_year = c.year - 1900;
        // tm_mon counts from 0, so 5 is the June that the 2107 case expects as month 6; the other
        // cases use July, which clamping replaces anyway.
        local.tm_mon = c.year == 2107 ? 5 : 6;
        local.tm_mday = 15;
        local.tm_hour = 12;
        // Lets mktime work out daylight saving, so that the hour stays 12 in local time.
        local.tm_isdst = -1;
        const timespec times[2] = {{mktime(&local), 0}, {mktime(&local), 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, t.host("C/F.TXT").c_str(), times, 0), 0);
        DosFindData fd{};
        ASSERT_EQ(dos_findfirst("F.TXT", &fd, 0), 0);
        EXPECT_EQ(fd.date, c.date) << c.year;
        EXPECT_EQ(fd.time, c.time) << c.year;
    }
}

// Renames that must not happen, with and without RENAME_NOREPLACE.
TEST(DosFiles, RenameNeverReplacesNorMovesACurrentDirectory) {
    // The refusals must be the same whether or not the kernel can refuse an existing target by
    // itself.
    for (bool noreplace : {true, false}) {
        SCOPED_TRACE(noreplace ? "renameat2" : "without RENAME_NOREPLACE");
        TempDrive t("CD");
        t.dos().set_kernel_features(true, noreplace);
        t.put("C/A.TXT", "a");
        t.put("C/B.TXT", "b");
        t.make_dir("C/Top/Work");
        t.make_dir("C/Other");
        t.make_dir("D/Dwork");
        // Each drive keeps its own current directory, so both WORK and DWORK are in use from here
        // on. C:\TOP is refused below as well, because the current directory of C lies inside it.
        ASSERT_EQ(dos_chdir("C:\\TOP\\WORK"), 0);
        ASSERT_EQ(dos_chdir("D:\\DWORK"), 0);
        const struct {
            const char* from;
            const char* to;
        } refused[] = {
            {"C:\\A.TXT", "C:\\B.TXT"}, {"C:\\A.TXT", "C:\\OTHER"},   {"C:\\OTHER", "C:\\B.TXT"},
            {".", "C:\\NEW"},           {"C:\\TOP\\WORK", "C:\\NEW"}, {"C:\\TOP", "C:\\NEW"},
            {"C:\\", "C:\\NEW"},        {"D:\\DWORK", "D:\\NEW"},     {"..", "C:\\NEW"},
        };
        for (const auto& r : refused)
            EXPECT_EQ(dos_rename(r.from, r.to), -1) << r.from << " -> " << r.to;
        EXPECT_EQ(t.get("C/A.TXT"), "a");
        EXPECT_EQ(t.get("C/B.TXT"), "b");
        // The refusals must not go too far: a file and a directory not in use still move, even
        // into TOP, which holds the current directory.
        EXPECT_EQ(dos_rename("C:\\A.TXT", "C:\\OTHER\\C.TXT"), 0);
        EXPECT_EQ(t.get("C/Other/C.TXT"), "a");
        EXPECT_EQ(dos_rename("C:\\OTHER", "C:\\TOP\\MOVED"), 0);
        EXPECT_EQ(dos_exists("C:\\TOP\\MOVED\\C.TXT"), 1);
        EXPECT_EQ(dos_exists("C:\\A.TXT"), 0);
    }
}

TEST(DosFiles, OnlyRegularFilesAreOpened) {
    TempDrive t;
    ASSERT_EQ(mkfifo(t.host("C/PIPE").c_str(), 0644), 0);
    // Creating a device node needs a privilege on Linux (CAP_MKNOD); without it the test stops at
    // this assertion.
    ASSERT_EQ(mknod(t.host("C/NULLDEV").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    for (const char* path : {"PIPE", "NULLDEV"}) {
        // An ordinary open of a FIFO can wait for the other end, so an open that did not consider
        // the file type first could hang here instead of failing.
        for (const char* mode : {"r", "w", "a", "r+b"}) {
            DosFile* f = dos_fopen(path, mode);
            EXPECT_EQ(f, nullptr) << path << " " << mode;
            if (f != nullptr)
                dos_fclose(f);
        }
        EXPECT_EQ(dos_remove(path), 0) << path;  // a name like any other
    }
    // Both names were removed above, so the search finds an empty directory.
    DosFindData fd{};
    EXPECT_EQ(dos_findfirst("*.*", &fd, 0), -1);
}

TEST(DosFiles, NewFilesAreNeverGroupOrWorldWritable) {
    TempDrive t;
    // With a umask of 0 the host masks nothing, and the permission bits seen by stat are those the
    // file calls asked for. The former mask is put back at the end, as it belongs to the whole
    // process.
    const mode_t old_mask = umask(0);
    struct {
        const char* name;
        bool own;
        mode_t mode;
        bool unnamed;
    } cases[] = {{"OPEN.TXT", false, 0644, false},
                 {"OWN.LOG", true, 0600, false},
                 {"WHOLE.TXT", false, 0644, true},
                 {"WHOLE.KV", true, 0600, true}};
    for (const auto& c : cases) {
        DosFile* f = c.unnamed ? dos_fopen_unnamed(c.name, c.own ? 1 : 0)
                     : c.own   ? dos_fopen_private(c.name, "a")
                               : dos_fopen(c.name, "w");
        ASSERT_NE(f, nullptr) << c.name;
        dos_fputs("x", f);
        // An unnamed file has no directory entry until dos_fname gives it one, so this must come
        // before the close and before stat looks up the name.
        if (c.unnamed) {
            EXPECT_EQ(dos_fname(f, c.name, kDosNameNew, nullptr), 0);
        }
        dos_fclose(f);
        struct stat st {};
        ASSERT_EQ(stat(t.host(std::string("C/") + c.name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.mode) << c.name;
    }
    umask(old_mask);
}

// What a name holds at a moment: its bytes, or "<none>".
std::string held(const TempDrive& t, const std::string& rel) {
    return std::filesystem::exists(t.host(rel)) ? t.get(rel) : "<none>";
}

// A file that takes its name only when it is complete: wherever the host
// dies on the way, the name holds the old file or the whole new one (the
// backup, once the new file is in place, the old one), and after the next
// start has finished what was cut off nothing else is in the directory.
TEST(DosUnnamedFiles, ACrashAtAnyStepLeavesTheOldFileOrTheNew) {
    struct Case {
        const char* what;
        const char* old;  // the file under the name, or nullptr
        const char* backup;
        const char* former_backup;
    };
    const Case cases[] = {
        {"new name", nullptr, nullptr, nullptr},
        {"replace", "old", nullptr, nullptr},
        {"replace keeping a backup", "old", "A.BAK", "former"},
    };
    for (const bool unnamed : {true, false}) {
        for (const Case& c : cases) {
            bool ended = false;
            // The step number grows until crash_at_step returns false, which marks a save that ran
            // to its end; the number of steps need not be known here. Each round gets a new drive,
            // since the last one was left half done.
            for (int at = 1; !ended; ++at) {
                SCOPED_TRACE(std::string(c.what) + (unnamed ? "" : " under a hidden name") +
                             ", dies at step " + std::to_string(at));
                TempDrive t;
                t.dos().set_unnamed_files(unnamed);
                if (c.old != nullptr)
                    t.put("C/A.TXT", c.old);
                if (c.former_backup != nullptr)
                    t.put("C/A.BAK", c.former_backup);
                ended = !t.crash_at_step(at, [&] {
                    DosFile* f = dos_fopen_unnamed("A.TXT", 0);
                    dos_fputs("new", f);
                    const int how = c.old != nullptr ? kDosNameReplace : kDosNameNew;
                    if (dos_fname(f, "A.TXT", how, c.backup) != 0)
                        _exit(1);
                    dos_fclose(f);
                });
                const std::string old = c.old != nullptr ? c.old : "<none>";
                // Must be read before dos_finish_replace runs, as that call uses up the hidden
                // file. When it already holds the complete "new", the call must finish one file
                // and return 1; otherwise it returns 0.
                const bool pending = held(t, "C/.A.TXT.kvnew") == "new";
                // The first pass looks at the state just after the cut, the second at the state
                // after the clean-up; the same rules hold for both.
                for (int pass = 0; pass < 2; ++pass) {
                    const std::string now = held(t, "C/A.TXT");
                    EXPECT_TRUE(now == old || now == "new") << now;
                    if (c.backup != nullptr) {
                        const std::string backup = held(t, "C/A.BAK");
                        // While A.TXT is still "old", the backup may be "former", "old" or absent,
                        // but not "new". Once A.TXT is "new", the backup must be "old", or the
                        // previous text would be lost.
                        EXPECT_TRUE(now == old ? backup != "new" : backup == old) << backup;
                    }
                    if (pass == 0) {
                        EXPECT_EQ(dos_finish_replace("C:\\"), pending ? 1 : 0);
                    }
                }
                // After a full save, or once a complete hidden file was waiting, the old text is
                // no longer an acceptable outcome.
                if (ended || pending) {
                    EXPECT_EQ(held(t, "C/A.TXT"), "new");
                }
                for (const std::string& name : t.names("C"))
                    EXPECT_TRUE(name == "A.TXT" || name == "A.BAK") << name;
            }
        }
    }
}

TEST(DosUnnamedFiles, WhatANameIsNotGivenOver) {
    TempDrive t;
    t.put("C/OLD.TXT", "old");
    t.put("C/OLD.BAK", "kept");
    t.put("C/SUB/X.TXT", "x");
    ASSERT_EQ(symlink("OLD.TXT", t.host("C/LINK.TXT").c_str()), 0);
    ::chmod(t.host("C/OLD.BAK").c_str(), 0444);
    struct Case {
        const char* name;
        int how;
        const char* backup;
    } cases[] = {
        {"OLD.TXT", kDosNameNew, nullptr},         // the name is taken
        {"LINK.TXT", kDosNameReplace, nullptr},    // a link is never replaced
        {"SUB", kDosNameReplace, nullptr},         // nor a directory
        {"SUB\\X.TXT", kDosNameReplace, nullptr},  // another directory than its own
        {"OLD.TXT", kDosNameReplace, "OLD.TXT"},   // its own backup
        {"OLD.TXT", kDosNameReplace, "OLD.BAK"},   // a backup that may not go
    };
    // Taken before any unnamed file is opened, so a leftover or missing entry after a refused
    // naming changes the list.
    const auto before = t.names("C");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is opened for a name in the root of C, which makes SUB\X.TXT a target in
        // another directory.
        DosFile* f = dos_fopen_unnamed("OLD.TXT", 0);
        ASSERT_NE(f, nullptr);
        dos_fputs("new", f);
        EXPECT_EQ(dos_fname(f, c.name, c.how, c.backup), -1);
        dos_fclose(f);
        EXPECT_EQ(t.names("C"), before);
        EXPECT_EQ(t.get("C/OLD.TXT"), "old");
        EXPECT_EQ(t.get("C/OLD.BAK"), "kept");
    }
    // Closed without a name, the file is gone.
    DosFile* f = dos_fopen_unnamed("NEW.TXT", 0);
    ASSERT_NE(f, nullptr);
    dos_fputs("never named", f);
    dos_fclose(f);
    EXPECT_EQ(t.names("C"), before);
}

}  // namespace
