// Faulty configuration files: which text a first load reports, and that it
// prints the error on the local screen.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/cfg_load.h"
#include "config/tables.h"
#include "support/config_site.h"

namespace {

// Each test gives a ConfigSite the text of a configuration file, loads it and checks the return
// value, call_state.error_text, the local screen or the settings left in host_config. The files
// are put together from the valid lines below: a case leaves one out, replaces it or adds a faulty
// line after the complete set. Two things decide the outcome, namely where reading stops and the
// fixed order in which the settings are checked afterwards.
const std::string kPort = "PORT:1\n";
const std::string kBaud = "BAUD:2400\n";
const std::string kInit = "INIT:ATZ\n";
const std::string kUser = "USER:Ann Lee pw 1\n";
const std::string kStart = "START:C:\\\n";
const std::string kValid = kPort + kBaud + kInit + kUser + kStart;

struct FailureCase {
    const char* name;
    std::string cfg;
    const char* error_text;
};

// The text follows the order of the checks, not of the lines. "USER:x" placed first stops the
// reading before PORT is seen, so the COM port is reported; placed last, the same kind of fault is
// reported as a user account. Limits are tested just past the edge: "C:\" plus 61 letters is 64
// characters against 63, and level 0010 has four characters although its value would be allowed.
const FailureCase kFailures[] = {
    {"PORT 0", "PORT:0\n" + kBaud + kInit + kUser + kStart, "Invalid COM Port"},
    {"PORT 5", kValid + "PORT:5\n", "Invalid COM Port"},
    {"PORT with letters", "PORT:x\n" + kBaud + kInit + kUser + kStart, "Invalid COM Port"},
    {"no PORT", kBaud + kInit + kUser + kStart, "Invalid COM Port"},
    {"BAUD not a listed rate", kPort + "BAUD:2401\n" + kInit + kUser + kStart, "Invalid Baud Rate"},
    {"BAUD with a blank after the colon", kPort + "BAUD: 2400\n" + kInit + kUser + kStart,
     "Invalid Baud Rate"},
    {"an invalid BAUD after a valid one", kValid + "BAUD:57600\n", "Invalid Baud Rate"},
    {"no BAUD", kPort + kInit + kUser + kStart, "Invalid Baud Rate"},
    {"no INIT", kPort + kBaud + kUser + kStart, "Missing Modem Initialization string"},
    {"no USER", kPort + kBaud + kInit + kStart, "No Users Defined"},
    {"no START", kPort + kBaud + kInit + kUser, "No Start-Up directory assigned"},
    {"START without a drive", kPort + kBaud + kInit + kUser + "START:\\FILES\n",
     "No Start-Up directory assigned"},
    {"a later START without a drive", kValid + "START:FILES\n", "No Start-Up directory assigned"},
    {"EVENT 3:00", kValid + "EVENT:3:00\n", "Error in Event time"},
    {"EVENT with a blank", kValid + "EVENT: 0300\n", "Error in Event time"},
    {"EVENT too short", kValid + "EVENT:030\n", "Error in Event time"},
    {"EVENT with nothing", kValid + "EVENT:", "Error in Event time"},
    {"EVENT hour 24", kValid + "EVENT:2400\n", "Error in Event time"},
    {"EVENT minute 60", kValid + "EVENT:1260\n", "Error in Event time"},
    {"a second EVENT line", kValid + "EVENT:0300\nEVENT:0400\n", "Fatal File Error!\n\n"},
    {"ISDN with ringback", kValid + "ISDN:Y\nRINGBACK:Y\n", "Cannot put ISDN in Ringback mode"},
    {"ISDN with a hangup string", kValid + "ISDN:Y\nRINGBACK:N\nHANGUP:ATH\n",
     "Cannot define hangup string for ISDN"},
    {"EXTERNAL without an upload batch", kValid + "EXTERNAL:Zmodem,ZDOWN\n",
     "Error in External Protocol #1"},
    {"EXTERNAL with an empty download batch", kValid + "EXTERNAL:Z,Z1,Z2\nEXTERNAL:Y,,YUP\n",
     "Error in External Protocol #2"},
    {"USER without a password", kValid + "USER:Bob Ray\n", "Error in user account #2"},
    {"USER with two blanks", kValid + "USER:Bob  Ray pw 2\n", "Error in user account #2"},
    {"USER level 11", kValid + "USER:Bob Ray pw 11\n", "Error in user account #2"},
    {"USER level -1", kValid + "USER:Bob Ray pw -1\n", "Error in user account #2"},
    {"USER with nothing", kValid + "USER:\n", "Error in user account #2"},
    // Values longer than their fields are refused, not cut into something else.
    {"USER first name over 15", kValid + "USER:" + std::string(16, 'F') + " Ray pw 2\n",
     "Error in user account #2"},
    {"USER last name over 30", kValid + "USER:Bob " + std::string(31, 'L') + " pw 2\n",
     "Error in user account #2"},
    {"USER password over 8", kValid + "USER:Bob Ray secret123456 2\n", "Error in user account #2"},
    {"USER level over 3 characters", kValid + "USER:Bob Ray pw 0010\n", "Error in user account #2"},
    {"START path over 63",
     kPort + kBaud + kInit + kUser + "START:C:\\" + std::string(61, 'P') + "\n",
     "No Start-Up directory assigned"},
    {"EXTERNAL download batch over 8", kValid + "EXTERNAL:N,DOWNLOADER,UP\n",
     "Error in External Protocol #1"},
    {"EXTERNAL upload batch over 8", kValid + "EXTERNAL:N,D,UPLOADER9\n",
     "Error in External Protocol #1"},
    {"a faulty USER before PORT", "USER:x\n" + kPort + kBaud + kInit + kStart, "Invalid COM Port"},
    {"the only USER line is faulty", kPort + kBaud + kInit + kStart + "USER:Bob\n",
     "Error in user account #1"},
    {"the first failing check wins", "ISDN:Y\n", "Invalid COM Port"},
    // Two checks fail: the earlier one gives the text.
    {"PORT before BAUD", kInit + kUser + kStart, "Invalid COM Port"},
    {"BAUD before INIT", kPort + kUser + kStart, "Invalid Baud Rate"},
    {"INIT before USER", kPort + kBaud + kStart, "Missing Modem Initialization string"},
    {"USER before START", kPort + kBaud + kInit, "No Users Defined"},
    {"START before EVENT", kPort + kBaud + kInit + kUser + "EVENT:9999\n",
     "No Start-Up directory assigned"},
    {"EVENT before ISDN", kValid + "EVENT:9999\nISDN:Y\nRINGBACK:Y\n", "Error in Event time"},
    {"ringback before hangup", kValid + "ISDN:Y\nRINGBACK:Y\nHANGUP:ATH\n",
     "Cannot put ISDN in Ringback mode"},
};

TEST(CfgFailures, FirstLoadReportsTheRightText) {
    for (const FailureCase& f : kFailures) {
        SCOPED_TRACE(f.name);
        // A new site for each case keeps the screen text of one load out of the next.
        ConfigSite site;
        int16_t result = site.load(f.cfg);
        EXPECT_STREQ(call_state.error_text, f.error_text);
        EXPECT_EQ(result, 1);
        // The screen adds its own newline to the text, so the second EVENT case, whose text
        // already ends in two, shows three.
        EXPECT_EQ(site.screen, std::string("Config file error occurred\n") + f.error_text + "\n");
    }
}

// The operator's journal (standard error) gets one line that names the file,
// the line that failed the load (counting comments and long lines) and the
// reason; a missing setting has no line to name.
TEST(CfgFailures, TheJournalNamesTheFileAndTheLine) {
    const struct {
        std::string cfg;
        const char* line;
    } cases[] = {
        {"# site\n" + kPort + "BAUD:2401\n" + kInit + kUser + kStart,
         "korvanel: KORVANEL.CFG line 3 (BAUD:2401): Invalid Baud Rate\n"},
        {kValid + "INIT:" + std::string(80, 'x') + "\nUSER:Bob\n",
         "korvanel: KORVANEL.CFG line 7 (USER:Bob): Error in user account #2\n"},
        {"USER:x\n" + kPort + kBaud + kInit + kStart,
         "korvanel: KORVANEL.CFG line 1 (USER:x): Invalid COM Port\n"},
        {kPort + kBaud + kInit + kStart, "korvanel: KORVANEL.CFG: No Users Defined\n"},
    };
    for (const auto& c : cases) {
        ConfigSite site;
        // Capturing has to begin before the load, and fetching the text below ends it, so each
        // pass through the loop needs its own pair.
        testing::internal::CaptureStderr();
        EXPECT_EQ(site.load(c.cfg), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    }
}

// Having the line is what counts, not its text. The loader adds a carriage return, so an empty
// value is stored as "\r".
TEST(CfgFailures, AnEmptyInitLineStillCounts) {
    ConfigSite site;
    EXPECT_EQ(site.load(kPort + kBaud + "INIT:\n" + kUser + kStart), 0);
    EXPECT_STREQ(host_config.init_string, "\r");
}

// RINGBACK:N is needed here because ringback is on by default, and ISDN with ringback is refused.
TEST(CfgFailures, IsdnNeedsNoInitLine) {
    ConfigSite site;
    EXPECT_EQ(site.load(kPort + kBaud + "ISDN:Y\nRINGBACK:N\n" + kUser + kStart), 0)
        << call_state.error_text;
}

// cfg_load is called directly, since site.load would create the file.
TEST(CfgFailures, MissingFile) {
    ConfigSite site;
    EXPECT_EQ(cfg_load(1), 1);
    EXPECT_STREQ(call_state.error_text, "Unable to find KORVANEL.CFG");
    EXPECT_EQ(site.screen, "Config file error occurred\nUnable to find KORVANEL.CFG\n");
}

// LOG and SYSOP come after the fault and must have no effect. The 11 is the level that stays when
// SYSOP is not read, one above the highest level a USER line may have.
TEST(CfgFailures, ReadingStopsAtAFaultyLine) {
    const struct {
        const char* name;
        std::string faulty;
    } cases[] = {
        {"USER", "USER:Bob\n"},
        {"EXTERNAL", "EXTERNAL:Z,,\n"},
        {"BAUD", "BAUD:1\n"},
        {"PORT", "PORT:9\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigSite site;
        EXPECT_EQ(site.load(kValid + c.faulty + "LOG:Y\nSYSOP:3\n"), 1);
        EXPECT_EQ(host_config.log_mode, 0);
        EXPECT_EQ(host_config.level_sysop, 11);
    }
}

// Unlike the faults above, a repeated EVENT does not stop the reading, so LOG still takes effect.
// The hour stays 3 from the first line, and the third EVENT neither changes it nor switches the
// event back on.
TEST(CfgFailures, ASecondEventSwitchesTheEventOffButReadingGoesOn) {
    ConfigSite site;
    EXPECT_EQ(site.load(kValid + "EVENT:0300\nEVENT:0400\nLOG:Y\nEVENT:0500\n"), 1);
    EXPECT_EQ(host_config.event_defined, -1);
    EXPECT_EQ(host_config.event_hour, 3);
    EXPECT_EQ(host_config.log_mode, 1);
}

// Reading stops at PORT:9, so the file's own RINGBACK and CHDIR are not applied. The values set
// beforehand are the opposite of the defaults, so 1 and -1 can only come from the loader filling
// them in after the failure.
TEST(CfgFailures, TheDefaultsFollowEvenAFailedLoad) {
    ConfigSite site;
    host_config.ringback = 0;
    host_config.level_chdir = 4;
    EXPECT_EQ(site.load("PORT:9\nRINGBACK:N\nCHDIR:4\n"), 1);
    EXPECT_EQ(host_config.ringback, 1);
    EXPECT_EQ(host_config.level_chdir, -1);
}

TEST(CfgFailures, BinaryGarbageIsReadSafely) {
    std::string garbage;
    // A fixed seed gives the same garbage on every run, so a failure can be repeated. The type is
    // unsigned because the multiplication is meant to wrap.
    uint32_t x = 12345;
    for (int i = 0; i < 20000; ++i) {
        x = x * 1103515245 + 12345;
        garbage += static_cast<char>(x >> 16);
    }
    // Keyword prefixes glued to garbage, NUL bytes, very long lines.
    for (const char* k : {"USER:", "ACCESS:", "EXTERNAL:", "EVENT:", "START:", "BAUD:", "INIT:"})
        garbage += std::string("\n") + k + std::string(3000, '\xff') + std::string("\0,", 2);
    ConfigSite site;
    // The result is not checked, because it depends on what the garbage happens to contain. The
    // valid lines come first so that loading gets past them and into the noise; what must hold is
    // that no count exceeds its table.
    site.load(kValid + garbage);
    EXPECT_LE(host_config.user_count, kMaxUsers);
    EXPECT_LE(host_config.access_count, kMaxAccess);
    EXPECT_LE(host_config.protocol_count, kMaxProtocols);
    // Strictly less than the size leaves room for the terminator.
    EXPECT_LT(std::strlen(call_state.error_text), sizeof call_state.error_text);
}

}  // namespace
