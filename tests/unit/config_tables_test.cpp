// Accounts, directory grants and external protocols as the configuration
// file fills them, the mailbox rule, and the allocation of the tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "config/cfg_load.h"
#include "config/mailbox.h"
#include "config/tables.h"
#include "config/tables_alloc.h"
#include "support/config_site.h"

namespace {

// Checks the three tables that the configuration fills, the rule for mailbox names and the
// allocation behind the tables. The tables hold pointers to entries that tables_init allocates and
// clears; a load then fills them from the front and keeps a count beside each. Most tests load a
// small text and look at the first entry, while the allocation tests call tables_init directly
// with a limited allocator. This base has no account, so that the account tests decide the count
// themselves; the others add one. The tables are global, so a test that breaks them must rebuild
// them.
const std::string kBase = "PORT:1\nBAUD:2400\nINIT:ATZ\nSTART:C:\\\n";

TEST(CfgUsers, FieldsLevelAndMailbox) {
    const struct {
        const char* line;
        const char* first;
        const char* last;
        const char* password;
        int16_t level;
        // The first name and the last name run together and are cut at eight characters: John and
        // Smith give JohnSmit.
        const char* mailbox;
    } cases[] = {
        {"USER:John Smith secret 5", "John", "Smith", "secret", 5, "JohnSmit"},
        {"USER:John,Smith,secret,10", "John", "Smith", "secret", 10, "JohnSmit"},
        {"USER:Alexandra Brown pw 0", "Alexandra", "Brown", "pw", 0, "Alexandr"},
        {"USER:Al Fox pw", "Al", "Fox", "pw", 0, "AlFox"},  // no level field: 0
        {"USER:al fox PW 3 # comment", "al", "fox", "PW", 3, "alfox"},
        {"USER:Ann Lee pw 7x", "Ann", "Lee", "pw", 7, "AnnLee"},
        // Exactly at the capacities: 15, 30 and 8 characters, level 3 (longer is
        // a faulty account).
        {"USER:ABCDEFGHIJKLMNO Last password 010", "ABCDEFGHIJKLMNO", "Last", "password", 10,
         "ABCDEFGH"},
        {"USER:F 123456789012345678901234567890 p 2", "F", "123456789012345678901234567890", "p", 2,
         "F1234567"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // A new site for each line keeps the count at 1 and the account in entry 0.
        ConfigSite site;
        ASSERT_EQ(site.load(kBase + c.line + "\n"), 0) << call_state.error_text;
        ASSERT_EQ(host_config.user_count, 1);
        const UserAccount& u = *host_config.users[0];
        EXPECT_STREQ(u.first_name, c.first);
        EXPECT_STREQ(u.last_name, c.last);
        EXPECT_STREQ(u.password, c.password);
        // Read as a decimal number that ends at the first other character: 7x gives 7, and 010
        // gives 10, not the octal 8.
        EXPECT_EQ(u.level, c.level);
        EXPECT_STREQ(u.mailbox, c.mailbox);
    }
}

TEST(CfgUsers, TwentyFiveAccountsThenReadingStops) {
    std::string cfg = kBase;
    // One more than the table holds: U0 to U24 fill it and U25 finds no room.
    for (int i = 0; i < 26; ++i)
        cfg += "USER:U" + std::to_string(i) + " L pw 1\n";
    cfg += "LOG:Y\n";
    ConfigSite site;
    // A full account table counts as success. Reading ends there, so lines placed behind the
    // accounts can go unread without any error.
    EXPECT_EQ(site.load(cfg), 0);
    EXPECT_EQ(host_config.user_count, 25);
    EXPECT_STREQ(host_config.users[24]->first_name, "U24");
    EXPECT_EQ(host_config.log_mode, 0);  // never read
}

TEST(CfgUsers, AFaultyAccountIsNotStored) {
    ConfigSite site;
    // Level 12 is above the highest level of 10, which makes the whole line faulty and the load
    // fail.
    EXPECT_EQ(site.load(kBase + "USER:A B c 1\nUSER:Bob Ray pw 12\n"), 1);
    EXPECT_EQ(host_config.user_count, 1);
    EXPECT_EQ(host_config.users[1]->level, -1);
    // The names were readable, yet nothing of them reaches the table: the entry stays as
    // tables_init left it.
    EXPECT_STREQ(host_config.users[1]->first_name, "");
}

TEST(CfgAccess, GrantsAndTheDefault) {
    const struct {
        const char* line;
        // 0 when the line set the default level or was dropped; entry 0 then still has its cleared
        // values, an empty path and level -1.
        int16_t count;
        const char* path;
        int16_t level;
        // -1 as long as no valid default was given; DEFAULT,11 is out of range and leaves it so.
        int16_t default_level;
    } cases[] = {
        {"ACCESS:C:\\UPLOADS\\,5", 1, "C:\\UPLOADS", 5, -1},
        {"ACCESS:C:\\,3", 1, "C:\\", 3, -1},  // a root keeps its backslash
        {"ACCESS:D:,2", 1, "D:", 2, -1},
        {"ACCESS:C:\\SECRET,12", 0, "", -1, -1},
        {"ACCESS:C:\\FILES, 5", 1, "C:\\FILES", 0, -1},  // a blank after the comma: level 0
        {"ACCESS:C:\\FILES,", 1, "C:\\FILES", 0, -1},
        {"ACCESS:C:\\A B,4x", 1, "C:\\A B", 4, -1},
        {"ACCESS:C:\\FILES", 0, "", -1, -1},  // no comma: no grant
        {"ACCESS:DEFAULT,2", 0, "", -1, 2},
        {"ACCESS:DEFAULT,11", 0, "", -1, -1},
        {"access:DEFAULT,4", 0, "", -1, 4},
        {"ACCESS:DEFAULT, 4", 0, "", -1, 0},
        {"ACCESS:C:\\DEFAULT,5", 0, "", -1,
         0},  // the text DEFAULT, anywhere picks the default form
        {"ACCESS:default,6", 1, "default", 6, -1},
        {"ACCESS:C:\\99999999999999999999,1", 1, "C:\\99999999999999999999", 1, -1},
        {"ACCESS:C:\\X,99999999999999999999", 0, "", -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ConfigSite site;
        ASSERT_EQ(site.load(kBase + "USER:A B c 1\n" + c.line + "\n"), 0) << call_state.error_text;
        EXPECT_EQ(host_config.access_count, c.count);
        EXPECT_STREQ(host_config.access[0]->path, c.path);
        // A level above 10 drops the whole grant instead of lowering it. That includes the twenty
        // nines, which must not wrap round to a small valid level. A blank after the comma gives
        // 0, although SYSOP accepts blanks before its digits.
        EXPECT_EQ(host_config.access[0]->level, c.level);
        EXPECT_EQ(host_config.default_access_level, c.default_level);
    }
}

TEST(CfgAccess, PathsOver62AreIgnoredAndTheTableHolds25) {
    std::string long_path = "C:\\" + std::string(60, 'Q');  // 63: cut, it would name another
    std::string full_path = "C:\\" + std::string(59, 'Q');  // 62
    // With its keyword, level and line end this line has 73 characters, as has the next one. Both
    // stay under the 75 that the reader returns in one piece, so the path limit alone decides.
    std::string cfg = kBase + "USER:A B c 1\nACCESS:" + long_path + ",1\n";
    cfg += "ACCESS:" + full_path + "\\,3\n";  // a trailing backslash does not count
    // Thirty lines for the 24 places left: D0 to D23 are stored, the other six are dropped, and
    // the load still succeeds.
    for (int i = 0; i < 30; ++i)
        cfg += "ACCESS:C:\\D" + std::to_string(i) + ",2\n";
    ConfigSite site;
    ASSERT_EQ(site.load(cfg), 0);
    EXPECT_EQ(host_config.access_count, 25);
    EXPECT_EQ(std::string(host_config.access[0]->path), full_path);
    EXPECT_EQ(host_config.access[0]->level, 3);
    EXPECT_STREQ(host_config.access[1]->path, "C:\\D0");
    EXPECT_STREQ(host_config.access[24]->path, "C:\\D23");
}

TEST(CfgExternal, NamesAndBatches) {
    const struct {
        const char* line;
        // The name is stored with a blank on either side, so an empty one becomes two blanks. The
        // name of 36 digits is cut to 33 before the blanks are added, 35 characters in all.
        const char* name;
        const char* download;
        const char* upload;
    } cases[] = {
        {"EXTERNAL:Zmodem,ZDOWN,ZUP", " Zmodem ", "ZDOWN", "ZUP"},
        {"EXTERNAL:XMODEM-1K,XD,XU", " XMODEM-1K ", "XD", "XU"},
        {"EXTERNAL:Z modem, ZD ,ZU", " Z modem ", " ZD ", "ZU"},  // blanks belong to fields
        {"EXTERNAL:,D,U", "  ", "D", "U"},
        {"EXTERNAL:N,DOWNLOAD,UPLOADER", " N ", "DOWNLOAD", "UPLOADER"},
        {"EXTERNAL:123456789012345678901234567890123456,D,U", " 123456789012345678901234567890123 ",
         "D", "U"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ConfigSite site;
        ASSERT_EQ(site.load(kBase + "USER:A B c 1\n" + c.line + "\n"), 0) << call_state.error_text;
        ASSERT_EQ(host_config.protocol_count, 1);
        EXPECT_STREQ(host_config.protocols[0]->name, c.name);
        EXPECT_STREQ(host_config.protocols[0]->download_batch, c.download);
        EXPECT_STREQ(host_config.protocols[0]->upload_batch, c.upload);
    }
}

TEST(CfgExternal, SixAtMostAndLaterLinesAreIgnored) {
    std::string cfg = kBase + "USER:A B c 1\n";
    // Seven lines for six places: P0 to P5 are stored and P6 is ignored.
    for (int i = 0; i < 7; ++i)
        cfg += "EXTERNAL:P" + std::to_string(i) + ",D,U\n";
    // With the table full, even a line with empty batch names causes no error. Reading goes on
    // behind it, unlike with a full account table, so LOG:Y is taken.
    cfg += "EXTERNAL:Bad,,\nLOG:Y\n";
    ConfigSite site;
    ASSERT_EQ(site.load(cfg), 0) << call_state.error_text;
    EXPECT_EQ(host_config.protocol_count, 6);
    EXPECT_STREQ(host_config.protocols[5]->name, " P5 ");
    EXPECT_EQ(host_config.log_mode, 1);
}

TEST(Mailbox, FirstNameThenLastNameUpToEight) {
    const struct {
        const char* first;
        const char* last;
        const char* mailbox;
    } cases[] = {
        {"John", "Smith", "JohnSmit"},
        {"Alexandra", "Brown", "Alexandr"},
        {"Al", "Fox", "AlFox"},
        {"Bartholo", "X", "Bartholo"},
        {"A", "", "A"},
    };
    for (const auto& c : cases) {
        UserAccount u{};
        std::strcpy(u.first_name, c.first);
        std::strcpy(u.last_name, c.last);
        // Filled so that the terminator must come from user_mailbox itself. For "A" with no last
        // name, a missing one would leave x characters in the result.
        std::memset(u.mailbox, 'x', sizeof u.mailbox);
        user_mailbox(&u);
        EXPECT_STREQ(u.mailbox, c.mailbox);
    }
}

// How many more requests may succeed. A test sets it before it installs the allocator.
int g_allocations_left = 0;
void* limited_allocator(size_t bytes) {
    // The test looks at the value before the decrement: with 30, the first thirty calls succeed
    // and the next one finds 0. Every later call fails too, as the number goes on falling.
    if (g_allocations_left-- <= 0)
        return nullptr;
    return std::calloc(1, bytes);
}

class TablesInit : public ::testing::Test {
  protected:
    // The order matters: the limited allocator goes first, then the half-filled tables, and only
    // then is everything built again. With the used-up allocator still in place, later tests would
    // find missing entries.
    void TearDown() override {
        tables_set_allocator(nullptr);
        tables_release();
        tables_init(0);
    }
};

TEST_F(TablesInit, ClearsEveryEntry) {
    ASSERT_EQ(tables_init(0), 0);
    // Level -1 is the mark of a free entry, in accounts as in grants; 0 would not do, being a real
    // level.
    for (PathAccess* a : host_config.access) {
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->level, -1);
        EXPECT_STREQ(a->path, "");
    }
    for (UserAccount* u : host_config.users) {
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(u->level, -1);
    }
    for (ExternalProtocol* p : host_config.protocols)
        ASSERT_NE(p, nullptr);
}

TEST_F(TablesInit, AFailedAllocationStopsOnlyItsTable) {
    // Needed so that tables_init must request every entry again; entries that already exist would
    // not use up the allowance.
    tables_release();
    std::memset(call_state.error_text, 0, sizeof call_state.error_text);
    g_allocations_left = 30;  // all 25 grants, 5 accounts
    tables_set_allocator(limited_allocator);
    EXPECT_EQ(tables_init(0), 1);
    EXPECT_STREQ(call_state.error_text, "Not enough free RAM\n");
    EXPECT_NE(host_config.access[24], nullptr);
    EXPECT_NE(host_config.users[4], nullptr);
    // The thirty-first request is for this account and fails, which ends the work on the accounts
    // but not the call.
    EXPECT_EQ(host_config.users[5], nullptr);
    EXPECT_EQ(host_config.users[6], nullptr);
    // The protocols were still tried (and found nothing left).
    EXPECT_EQ(host_config.protocols[0], nullptr);
}

TEST_F(TablesInit, ReuseClearsAccountsAndGrantsButKeepsProtocols) {
    ConfigSite site;
    ASSERT_EQ(site.load(kBase + "USER:A B c 1\nACCESS:C:\\X,1\nEXTERNAL:Z,D,U\n"), 0);
    // With 1 the entries are reused: accounts and grants are cleared in place, while the protocols
    // stay, as a reload does not read them again.
    EXPECT_EQ(tables_init(1), 0);
    EXPECT_EQ(host_config.users[0]->level, -1);
    EXPECT_STREQ(host_config.users[0]->first_name, "");
    EXPECT_STREQ(host_config.access[0]->path, "");
    EXPECT_STREQ(host_config.protocols[0]->name, " Z ");
    EXPECT_EQ(host_config.user_count, 1);  // counts are the loader's business
}

}  // namespace
