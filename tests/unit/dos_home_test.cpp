// The home directory: held since start-up, found again whatever appears
// beside it, and the configuration a reload reads from it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "config/cfg_load.h"
#include "config/tables.h"
#include "platform/dos.h"
#include "platform/dos/dos_names.h"
#include "support/config_site.h"
#include "support/temp_drive.h"

namespace {

namespace fs = std::filesystem;

// Reads the current directory of the current drive, which -1 selects. A failed call gives
// "<error>", which no DOS path equals, so a comparison fails with readable text.
std::string cwd() {
    char buf[80] = {};
    return dos_getcwd(-1, buf, sizeof buf) == 0 ? buf : "<error>";
}

TEST(DosHome, FoundAgainWhateverHappensBesideIt) {
    kvtest::TempDrive t("CD");
    t.put("C/Korvanel Site/KORVANEL.CFG", "mine");
    std::string error;
    ASSERT_EQ(t.dos().start_in(t.host("C/Korvanel Site"), &error), 0) << error;
    const std::string home = cwd();
    EXPECT_EQ(home, "C:\\" + dos::dos_wanted_name("Korvanel Site"));
    EXPECT_EQ(dos_chdir_home(), 0);  // again, from where it is

    // This sibling starts like the home directory and sorts before it, so an alias that depended
    // on directory order would now lead here. Directory and drive are both changed before the
    // return: drive 3 is D:, while home is on drive 2, C:.
    t.put("C/Korvanel A/KORVANEL.CFG", "other");
    dos_chdir("C:\\");
    dos_setdrive(3);
    ASSERT_EQ(dos_chdir_home(), 0);
    EXPECT_EQ(dos_getdrive(), 2);
    EXPECT_EQ(cwd(), home);

    // Renamed on the host: still the same directory, by its new name.
    fs::rename(t.host("C/Korvanel Site"), t.host("C/Site Renamed"));
    dos_chdir("C:\\");
    ASSERT_EQ(dos_chdir_home(), 0);
    EXPECT_EQ(cwd(), "C:\\" + dos::dos_wanted_name("Site Renamed"));
    // Both directories held a file of this name, so the content tells them apart: "mine" is home,
    // "other" the sibling.
    DosFile* f = dos_fopen("KORVANEL.CFG", "r");
    ASSERT_NE(f, nullptr);
    char line[16] = {};
    EXPECT_STREQ(dos_fgets(line, sizeof line, f), "mine");
    dos_fclose(f);

    // Moved out of its drive: not found, and the current directory stays.
    fs::rename(t.host("C/Site Renamed"), t.host("D/Elsewhere"));
    dos_chdir("C:\\");
    // Home now lies below the mount of D:, and that does not count as found.
    EXPECT_EQ(dos_chdir_home(), -1);
    EXPECT_EQ(cwd(), "C:\\");
}

TEST(DosHome, FilesOfTheHomeDirectoryOpenFromTheDirectoryItself) {
    kvtest::TempDrive t;
    t.put("C/Korvanel Site/KORVANEL.CFG", "mine");
    t.make_dir("C/Korvanel Site/Mail");
    t.make_dir("C/Other");
    std::string error;
    ASSERT_EQ(t.dos().start_in(t.host("C/Korvanel Site"), &error), 0) << error;
    t.put("C/Korvanel A/KORVANEL.CFG", "other");
    fs::rename(t.host("C/Korvanel Site"), t.host("C/Site Renamed"));
    // From C:\OTHER a plain relative open would miss the file, so a hit has to come from the home
    // directory itself, here after its rename on the host.
    ASSERT_EQ(dos_chdir("C:\\OTHER"), 0);

    DosFile* f = dos_fopen_home("korvanel.cfg", "r");
    ASSERT_NE(f, nullptr);
    char line[16] = {};
    EXPECT_STREQ(dos_fgets(line, sizeof line, f), "mine");
    dos_fclose(f);
    f = dos_fopen_home("MAIL\\0001.MSG", "w");
    ASSERT_NE(f, nullptr);
    dos_fclose(f);
    struct stat st {};
    ASSERT_EQ(stat(t.host("C/Site Renamed/Mail/0001.MSG").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(cwd(), "C:\\OTHER");
    // Paths given to dos_fopen_home have to be relative and free of "..": the last one would end
    // at the home directory's own file and is refused all the same.
    for (const char* refused : {"..\\KORVAN~1\\KORVANEL.CFG", "C:KORVANEL.CFG", "\\KORVANEL.CFG",
                                "", "MAIL\\..\\KORVANEL.CFG"}) {
        f = dos_fopen_home(refused, "r");
        EXPECT_EQ(f, nullptr) << refused;
        if (f != nullptr)
            dos_fclose(f);
    }
}

TEST(DosHome, AReloadAfterASiblingAppearsReadsTheSameFile) {
    ConfigSite site;
    site.write("Korvanel Site/KORVANEL.CFG", "USER:Right File pw 1\n");
    std::string error;
    ASSERT_EQ(site.dos->start_in(site.root + "/Korvanel Site", &error), 0) << error;
    // Taken while home has no sibling, so the stored text is older than the two directories added
    // below.
    ASSERT_EQ(dos_getcwd(-1, call_state.home_dir, sizeof call_state.home_dir), 0);
    // Sorts before the home directory and shares the start of its name.
    site.write("Korvanel A/KORVANEL.CFG", "USER:Wrong File pw 1\n");
    site.write("Korvanel 1/KORVANEL.CFG", "USER:Wrong File pw 1\n");
    ASSERT_EQ(dos_chdir("C:\\"), 0);
    tables_init(1);
    ASSERT_EQ(cfg_load(0), 0) << call_state.error_text;
    // The first word after USER: tells which file was read.
    EXPECT_STREQ(host_config.users[0]->first_name, "Right");
}

}  // namespace
