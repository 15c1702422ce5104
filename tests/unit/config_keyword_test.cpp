// Each keyword of KORVANEL.CFG on a first load: what it sets.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config/cfg_load.h"
#include "config/tables.h"
#include "support/config_site.h"

namespace {

// The least a first load needs; each case adds its lines after it.
const std::string kBase = "PORT:1\nBAUD:2400\nINIT:ATZ\nUSER:Ann Lee pw 1\nSTART:C:\\\n";

// Runs a table of configuration texts through a first load and compares the global settings
// afterwards. Each case gets a fresh site, the shared base text followed by its own lines, a
// required result of 0, and then its check, which reads the globals. Because the base comes first,
// a PORT, BAUD, INIT or START line in a case is the second of its kind, so these cases also depend
// on a repeated line replacing the earlier value.
struct KeywordCase {
    const char* name;
    std::string lines;
    // Called only after the load has returned 0. It takes no arguments and captures nothing, since
    // what it compares lives in globals.
    std::function<void()> check;
};

// A reference and not a copy, so a check sees what the load just before it stored. At namespace
// scope the lambdas can name it without a capture.
const HostConfig& c = host_config;

const KeywordCase kCases[] = {
    {"no optional lines: defaults", "",
     [] {
         // The base sets none of these fields. In level_chdir, event_hour and
         // default_access_level, -1 means that no line has given a value; 0 could not serve, as it
         // is a valid level and a valid hour.
         EXPECT_EQ(c.ringback, 1);
         EXPECT_EQ(c.level_chdir, -1);
         EXPECT_EQ(c.level_boot, 11);
         EXPECT_EQ(c.level_view, 0);
         EXPECT_EQ(c.chat_enabled, 1);
         EXPECT_EQ(c.debug, 0);
         EXPECT_EQ(c.event_hour, -1);
         EXPECT_EQ(c.default_access_level, -1);
         EXPECT_STREQ(c.reset_string, "");
         EXPECT_EQ(c.hangup_defined, 0);
     }},
    {"keywords in any letter case", "port:3\nbaud:9600\ndbug\n",
     [] {
         // The base has already set port 1 and 2400 baud, so these values can only come from the
         // lower-case lines. DBUG takes neither a colon nor a value.
         EXPECT_EQ(c.com_port, 3);
         EXPECT_EQ(c.baud_rate, 9600);
         EXPECT_EQ(c.debug, 1);
     }},
    {"PORT sets the vector", "PORT:2\n",
     [] {
         EXPECT_EQ(c.com_port, 2);
         // On the PC, hardware interrupts 0 to 7 arrive at vectors 0x08 to 0x0F, so IRQ3 is 0x08 +
         // 3 = 0x0B and IRQ4 is 0x0C.
         EXPECT_EQ(c.irq_vector, 0x0B);
     }},
    {"PORT 3 shares IRQ4", "PORT:3\n", [] { EXPECT_EQ(c.irq_vector, 0x0C); }},
    {"PORT 4 shares IRQ3", "PORT:4\n", [] { EXPECT_EQ(c.irq_vector, 0x0B); }},
    {"the last line wins", "PORT:4\nPORT:1\n", [] { EXPECT_EQ(c.com_port, 1); }},
    {"BAUD alone does not lock", "BAUD:2400\n", [] { EXPECT_EQ(c.baud_locked, 0); }},
    {"BAUD with a comma and LOCK", "BAUD:2400,LOCK\n",
     [] {
         EXPECT_EQ(c.baud_rate, 2400);
         EXPECT_EQ(c.baud_locked, 1);
     }},
    {"BAUD with a blank and lock", "BAUD:38400 lock\n",
     [] {
         // A blank separates the option from the rate just as the comma does in the case above,
         // and the option may be in lower case.
         EXPECT_EQ(c.baud_rate, 38400);
         EXPECT_EQ(c.baud_locked, 1);
     }},
    {"an option beginning with LOCK", "BAUD:19200 LOCKED\n", [] { EXPECT_EQ(c.baud_locked, 1); }},
    {"a later BAUD line keeps the lock", "BAUD:2400 LOCK\nBAUD:9600\n",
     [] {
         // The second BAUD line changes only the rate. A missing LOCK does not clear the flag, so
         // a lock set once holds for the rest of the load.
         EXPECT_EQ(c.baud_rate, 9600);
         EXPECT_EQ(c.baud_locked, 1);
     }},
    {"every listed rate", "BAUD:300\n", [] { EXPECT_EQ(c.baud_rate, 300); }},
    {"7200", "BAUD:7200\n", [] { EXPECT_EQ(c.baud_rate, 7200); }},
    {"14400", "BAUD:14400\n", [] { EXPECT_EQ(c.baud_rate, 14400); }},
    {"RINGBACK N", "RINGBACK:N\n", [] { EXPECT_EQ(c.ringback, 0); }},
    {"RINGBACK y", "RINGBACK:y\n", [] { EXPECT_EQ(c.ringback, 1); }},
    {"RINGBACK with a blank is off", "RINGBACK: Y\n", [] { EXPECT_EQ(c.ringback, 0); }},
    {"RINGBACK empty is off", "RINGBACK:\n", [] { EXPECT_EQ(c.ringback, 0); }},
    {"ISDN other letters leave it", "ISDN:N\n", [] { EXPECT_EQ(c.isdn, 0); }},
    {"ISDN N does not switch it off again", "ISDN:Y\nRINGBACK:N\nISDN:N\n",
     [] { EXPECT_EQ(c.isdn, 1); }},
    {"ISDN y and RINGBACK N", "ISDN:y\nRINGBACK:N\n", [] { EXPECT_EQ(c.isdn, 1); }},
    {"ISDN without RINGBACK leaves ringback on", "ISDN:Y\n",
     [] {
         // The two flags are independent: ISDN:Y does not touch ringback, which stays at its
         // default of 1.
         EXPECT_EQ(c.isdn, 1);
         EXPECT_EQ(c.ringback, 1);
     }},
    {"INIT with a comment", "INIT:ATZ    # reset\n", [] { EXPECT_STREQ(c.init_string, "ATZ\r"); }},
    {"INIT keeps leading blanks", "INIT:  AT&F&C1&D2\t\n",
     [] { EXPECT_STREQ(c.init_string, "  AT&F&C1&D2\r"); }},
    {"INIT cut at 48", "INIT:" + std::string(60, 'A') + "\n",
     [] { EXPECT_EQ(std::string(c.init_string), std::string(48, 'A') + "\r"); }},
    {"RESET", "RESET:ATZ\n", [] { EXPECT_STREQ(c.reset_string, "ATZ\r"); }},
    {"RESET cut at 13", "RESET:ATZ0123456789ABCDEF\n",
     [] { EXPECT_STREQ(c.reset_string, "ATZ0123456789\r"); }},
    {"HANGUP", "HANGUP:ATH0\n",
     [] {
         // A modem string is stored with a carriage return added, so ATH0 becomes five characters.
         // The length limits of 48 and 13 in the neighbouring cases count the text before that
         // return.
         EXPECT_STREQ(c.hangup_string, "ATH0\r");
         EXPECT_EQ(c.hangup_defined, 1);
     }},
    {"HANGUP cut at 13", "HANGUP:" + std::string(20, 'H') + "\n",
     [] { EXPECT_EQ(std::string(c.hangup_string), std::string(13, 'H') + "\r"); }},
    {"levels in range", "BOOT:10\nOVERWRITE:9\nSYSOP:8\nVIEW:3\nUPLOAD:2\nSHELL:0\n",
     [] {
         // Valid levels run from 0 to 10, and both ends are accepted as given.
         EXPECT_EQ(c.level_boot, 10);
         EXPECT_EQ(c.level_overwrite, 9);
         EXPECT_EQ(c.level_sysop, 8);
         EXPECT_EQ(c.level_view, 3);
         EXPECT_EQ(c.level_upload, 2);
         EXPECT_EQ(c.level_shell, 0);
     }},
    {"levels out of range", "BOOT:11\nOVERWRITE:-1\nSYSOP:99\nVIEW:abc5\nUPLOAD:12\nSHELL:70000\n",
     [] {
         // These keywords end at 11 when the number is out of range, one above the highest level
         // an account can have. The 70000 given to SHELL does not fit in 16 bits and must still be
         // seen as out of range, not cut down first.
         EXPECT_EQ(c.level_boot, 11);
         EXPECT_EQ(c.level_overwrite, 11);
         EXPECT_EQ(c.level_sysop, 11);
         EXPECT_EQ(c.level_view, 0);  // no digits read as 0
         // UPLOAD goes the other way: 12 is out of range as well but gives 0, so the fallback
         // belongs to the keyword and is not shared by all levels.
         EXPECT_EQ(c.level_upload, 0);
         EXPECT_EQ(c.level_shell, 11);
     }},
    {"levels with blanks before the digits", "SYSOP: 7\n", [] { EXPECT_EQ(c.level_sysop, 7); }},
    {"CHAT N", "CHAT:N\n", [] { EXPECT_EQ(c.chat_enabled, 0); }},
    {"CHAT Y", "CHAT:Y\n", [] { EXPECT_EQ(c.chat_enabled, 1); }},
    {"CARRIER y", "CARRIER:y\n", [] { EXPECT_EQ(c.carrier_check, 1); }},
    {"CARRIER x", "CARRIER:x\n", [] { EXPECT_EQ(c.carrier_check, 0); }},
    {"LOG Y", "LOG:Y\n", [] { EXPECT_EQ(c.log_mode, 1); }},
    {"LOG y", "LOG:y\n", [] { EXPECT_EQ(c.log_mode, 1); }},
    {"LOG V", "LOG:V\n", [] { EXPECT_EQ(c.log_mode, 2); }},
    {"LOG v", "LOG:v\n", [] { EXPECT_EQ(c.log_mode, 2); }},
    {"LOG N", "LOG:Y\nLOG:N\n", [] { EXPECT_EQ(c.log_mode, 0); }},
    {"LOG empty", "LOG:Y\nLOG:\n", [] { EXPECT_EQ(c.log_mode, 0); }},
    {"CHDIR", "CHDIR:5\n", [] { EXPECT_EQ(c.level_chdir, 5); }},
    {"CHDIR out of range", "CHDIR:11\n", [] { EXPECT_EQ(c.level_chdir, -1); }},
    {"CHDIR negative", "CHDIR:-3\n", [] { EXPECT_EQ(c.level_chdir, -1); }},
    {"CHDIR valid then invalid locks everyone out", "CHDIR:5\nCHDIR:12\n",
     [] { EXPECT_EQ(c.level_chdir, 11); }},
    {"EVENT 0300", "EVENT:0300\n",
     [] {
         // The four digits are read as two pairs, hour then minute: 03 and 00.
         EXPECT_EQ(c.event_defined, 1);
         EXPECT_EQ(c.event_hour, 3);
         EXPECT_EQ(c.event_minute, 0);
     }},
    {"EVENT 2359 with more behind", "EVENT:2359xyz\n",
     [] {
         // Only the first four characters count, so the xyz behind them does no harm.
         EXPECT_EQ(c.event_hour, 23);
         EXPECT_EQ(c.event_minute, 59);
     }},
    {"EVENT at the end of the file without a line end", "EVENT:0000",
     [] {
         // Midnight is a real time, which is why an event that is not set has hour -1 and not 0.
         EXPECT_EQ(c.event_hour, 0);
         EXPECT_EQ(c.event_minute, 0);
     }},
    {"START ends at the first other character", "START:C:\\MY_DIR\n",
     [] {
         // The underscore ends the path, and the shortened text goes into both start_dir and the
         // current directory of the call state.
         EXPECT_STREQ(c.start_dir, "C:\\MY");
         EXPECT_STREQ(call_state.current_dir, "C:\\MY");
     }},
    {"START ends at a blank, full stop, hyphen", "START:D:\\A1\\B2 x\nSTART:C:\\X.Y\n",
     [] { EXPECT_STREQ(c.start_dir, "C:\\X"); }},
    {"START of 63 characters", "START:C:\\" + std::string(60, 'P') + "\n",
     [] { EXPECT_EQ(std::string(c.start_dir), "C:\\" + std::string(60, 'P')); }},
    {"DBUG", "DBUG\n", [] { EXPECT_EQ(c.debug, 1); }},
    {"a piece of a long line that begins with a keyword", "#" + std::string(74, '-') + "PORT:4\n",
     [] { EXPECT_EQ(c.com_port, 4); }},
    {"lines that begin with no keyword are ignored", " PORT:3\nXPORT:3\nPORT 3\n\n",
     [] { EXPECT_EQ(c.com_port, 1); }},
    {"CR LF line ends", "LOG:Y\r\nHANGUP:ATH\r\n",
     [] {
         // The return at the end of the hang-up string is the one added to modem strings; the
         // file's own CR LF leaves nothing behind in a value.
         EXPECT_EQ(c.log_mode, 1);
         EXPECT_STREQ(c.hangup_string, "ATH\r");
     }},
};

// A failed check lets the loop go on to the next case, but a failed load ends the whole test,
// because ASSERT_EQ returns from it.
TEST(CfgKeywords, EachKeywordSetsItsField) {
    for (const KeywordCase& k : kCases) {
        SCOPED_TRACE(k.name);
        // Made anew for each case: those that expect a default or an unset flag would fail on
        // values left by the case before.
        ConfigSite site;
        ASSERT_EQ(site.load(kBase + k.lines), 0) << call_state.error_text;
        k.check();
    }
}

// The reader leaves its error text behind when it reaches the end of the file, so the text is
// there even after a good load. Success must be judged by the return value, not by error_text.
TEST(CfgKeywords, ReadingEndsAtTheEndOfTheFile) {
    ConfigSite site;
    ASSERT_EQ(site.load(kBase), 0);
    EXPECT_STREQ(call_state.error_text, "Fatal File Error!\n\n");
    EXPECT_EQ(site.screen, "");
}

}  // namespace
