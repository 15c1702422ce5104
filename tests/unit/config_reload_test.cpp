// A reload of the configuration: what it takes, what it keeps.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "config/cfg_load.h"
#include "config/tables.h"
#include "platform/dos.h"
#include "support/config_site.h"

namespace {

// Checks what a second load changes in a host that is already configured. The fixture does the
// first load with this text and leaves the current directory somewhere else; a test then writes a
// new file, clears the tables and calls cfg_load(0). The results are read from the global
// configuration, the call state and the screen. Tests that move or remove the file's directory
// take these steps one by one, because the change on the host must come before the load.
const std::string kFirst =
    "PORT:2\nBAUD:9600 LOCK\nINIT:ATZ\nRESET:ATZ\nSTART:C:\\FILES\nCHDIR:4\nRINGBACK:N\n"
    "DBUG\nSYSOP:9\nEXTERNAL:Z,ZD,ZU\nACCESS:DEFAULT,3\nACCESS:C:\\FILES,2\nEVENT:0300\n"
    "LOG:Y\nUSER:Ann Lee pw 10\nUSER:Bob Ray pw 1\n";

class CfgReload : public ::testing::Test {
  protected:
    void SetUp() override {
        // The directory must exist before the dos_chdir below, which has to succeed.
        site.make_dir("FILES");
        ASSERT_EQ(site.load(kFirst), 0) << call_state.error_text;
        // Emptied so that later comparisons see only what the reload itself prints.
        site.screen.clear();
        // A call moved elsewhere before the reload.
        ASSERT_EQ(dos_chdir("C:\\FILES"), 0);
    }
    // Starts the host again in directory `dir` of C:, which becomes the home
    // directory.
    void enter_site(const std::string& dir) {
        std::string error;
        ASSERT_EQ(site.dos->start_in(site.root + "/" + dir, &error), 0) << error;
        // The home directory is where a reload looks for its file, so it has to be recorded again
        // after the restart.
        ASSERT_EQ(dos_getcwd(-1, call_state.home_dir, sizeof call_state.home_dir), 0);
    }
    // The caller's part of a reload, then the reload itself.
    int16_t reload(const std::string& cfg) {
        site.write(kCfgFileName, cfg);
        // Clears accounts and grants but keeps the protocols. A reload with one account fills only
        // the first entry, so without this step the second account of the first load would stay in
        // its place.
        tables_init(1);
        return cfg_load(0);
    }
    ConfigSite site;
};

TEST_F(CfgReload, TakesOnlyAccountsGrantsEventAndLog) {
    // Apart from DBUG, each setting here differs from the first load's, so a line that was wrongly
    // taken would show in the checks below.
    EXPECT_EQ(reload("PORT:3\nBAUD:2400\nINIT:AT&F\nSTART:C:\\\nCHDIR:1\nRINGBACK:Y\nDBUG\n"
                     "SYSOP:2\nEXTERNAL:Y,YD,YU\nEVENT:0415\nLOG:v\nACCESS:C:\\NEW\\,7\n"
                     "USER:Cy Doe pw 5\n"),
              0)
        << call_state.error_text;
    const HostConfig& c = host_config;
    EXPECT_EQ(c.com_port, 2);
    EXPECT_EQ(c.baud_rate, 9600);
    EXPECT_EQ(c.baud_locked, 1);
    EXPECT_STREQ(c.init_string, "ATZ\r");
    EXPECT_STREQ(c.start_dir, "C:\\FILES");
    EXPECT_EQ(c.level_chdir, 4);
    EXPECT_EQ(c.ringback, 0);
    EXPECT_EQ(c.debug, 0);  // only a first load takes DBUG
    EXPECT_EQ(c.level_sysop, 9);
    EXPECT_EQ(c.protocol_count, 1);
    EXPECT_STREQ(c.protocols[0]->name, " Z ");
    EXPECT_EQ(c.default_access_level, 3);  // not given again: kept

    EXPECT_EQ(c.event_hour, 4);
    EXPECT_EQ(c.event_minute, 15);
    EXPECT_EQ(c.log_mode, 2);
    EXPECT_EQ(c.access_count, 1);
    EXPECT_STREQ(c.access[0]->path, "C:\\NEW");
    EXPECT_EQ(c.user_count, 1);
    EXPECT_STREQ(c.users[0]->first_name, "Cy");
    // This entry held Bob Ray after the first load; level -1 marks it as free again.
    EXPECT_EQ(c.users[1]->level, -1);
    // The reload has gone back from C:\FILES to the home directory and stays there; it does not go
    // on to start_dir.
    EXPECT_STREQ(call_state.current_dir, "C:\\");
    EXPECT_EQ(site.screen, "");
}

// Leaving out EVENT and LOG switches them off: the 0300 event and the log mode of the first load
// are not carried over, unlike the default grant level.
TEST_F(CfgReload, StartsTheEventAndLogAfresh) {
    EXPECT_EQ(reload("USER:Ann Lee pw 10\n"), 0);
    EXPECT_EQ(host_config.event_defined, 0);
    EXPECT_EQ(host_config.event_hour, -1);
    EXPECT_EQ(host_config.log_mode, 0);
    EXPECT_EQ(host_config.access_count, 0);
}

TEST_F(CfgReload, RunsNoFinalChecks) {
    // The first pair is "3:", which is no hour and gives -2, and the second is "00". A result of 0
    // from a reload therefore promises neither a usable event nor a single account.
    EXPECT_EQ(reload("EVENT:3:00\n"), 0);
    EXPECT_EQ(host_config.event_hour, -2);
    EXPECT_EQ(host_config.event_minute, 0);  // the minute pair is read on its own
    EXPECT_EQ(host_config.user_count, 0);
}

TEST_F(CfgReload, ANewDefaultGrantReplacesTheOld) {
    EXPECT_EQ(reload("ACCESS:DEFAULT,6\nUSER:A B c 1\n"), 0);
    EXPECT_EQ(host_config.default_access_level, 6);
}

TEST_F(CfgReload, AFaultyAccountFailsButKeepsWhatWasRead) {
    // Reading stops at the faulty second account. Cy Doe and the LOG line behind it are never
    // taken, while the account before it stays in the table.
    EXPECT_EQ(reload("USER:Ann Lee pw 10\nUSER:Bob\nUSER:Cy Doe pw 1\nLOG:Y\n"), 1);
    EXPECT_STREQ(call_state.error_text, "Error in user account #2");
    EXPECT_EQ(host_config.user_count, 1);
    EXPECT_EQ(host_config.log_mode, 0);
    EXPECT_EQ(site.screen, "Config file error occurred\nError in user account #2\n");
}

TEST_F(CfgReload, ASecondEventFails) {
    // Unlike a faulty account, a second EVENT does not stop the reading: the USER line after it is
    // still stored, although the result is 1.
    EXPECT_EQ(reload("EVENT:0100\nEVENT:0200\nUSER:A B c 1\n"), 1);
    EXPECT_EQ(host_config.event_defined, -1);
    EXPECT_EQ(host_config.user_count, 1);
}

TEST_F(CfgReload, AMissingFileFailsWithTheTextLeftBefore) {
    std::filesystem::remove(std::filesystem::path(site.root) / kCfgFileName);
    // Planted to show that a failed open writes no text of its own: the message printed is
    // whatever error_text held before, so a caller must not leave old text there.
    std::strcpy(call_state.error_text, "earlier text");
    tables_init(1);
    EXPECT_EQ(cfg_load(0), 1);
    EXPECT_EQ(site.screen, "Config file error occurred\nearlier text\n");
}

TEST_F(CfgReload, AnUnreachableHomeDirectoryReadsNothing) {
    // Three accounts here and two in the file still in the root, so a count of 0 shows that
    // neither file was read.
    site.write("SITE/KORVANEL.CFG", "USER:Cy Doe pw 5\nUSER:Di Eve pw 5\nUSER:Ed Fay pw 5\n");
    enter_site("SITE");
    // Moved out of drive C: on the host.
    std::filesystem::rename(site.root + "/SITE", site.drive.host("GONE"));
    tables_init(1);
    EXPECT_EQ(cfg_load(0), 1);
    EXPECT_STREQ(call_state.error_text, "Error accessing Start-up directory!");
    EXPECT_EQ(host_config.user_count, 0);  // the tables were cleared: nobody is left
    EXPECT_EQ(host_config.users[0]->level, -1);
    EXPECT_EQ(site.screen, "Config file error occurred\nError accessing Start-up directory!\n");
}

TEST_F(CfgReload, AHomeDirectoryRenamedOnTheHostIsReadWhereItIsNow) {
    site.write("SITE/KORVANEL.CFG", "USER:Right File pw 1\n");
    enter_site("SITE");
    std::filesystem::rename(site.root + "/SITE", site.root + "/MOVED");
    // A new directory under the old name is not the home directory.
    site.write("SITE/KORVANEL.CFG", "USER:Wrong File pw 1\n");
    // Away from the home directory first, so that the reload has to find its own way back.
    ASSERT_EQ(dos_chdir("C:\\FILES"), 0);
    tables_init(1);
    ASSERT_EQ(cfg_load(0), 0) << call_state.error_text;
    EXPECT_STREQ(host_config.users[0]->first_name, "Right");
    // The directory is followed through its new name, and the recorded path is brought up to date
    // with it.
    EXPECT_STREQ(call_state.home_dir, "C:\\MOVED");
    EXPECT_STREQ(call_state.current_dir, "C:\\MOVED");
}

TEST_F(CfgReload, ReadsTheFileOfTheHomeDirectory) {
    // The fixture leaves C:\FILES as the current directory, so opening the file without changing
    // directory first would pick up this one.
    site.write("FILES/KORVANEL.CFG", "USER:Wrong File pw 1\n");
    EXPECT_EQ(reload("USER:Right File pw 1\n"), 0);
    EXPECT_STREQ(host_config.users[0]->first_name, "Right");
}

}  // namespace
