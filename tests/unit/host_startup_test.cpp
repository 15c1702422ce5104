// Start-up and shutdown on a test machine: what reaches the screen, where
// the program ends, and when the configuration is not read.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/tables.h"
#include "config/tables_alloc.h"
#include "host/host_control.h"
#include "platform/dos.h"
#include "platform/dos/dos_device.h"
#include "platform/pc/video.h"
#include "support/config_site.h"

namespace {

// Each test lays out a ConfigSite as the machine's disk, runs start-up on it, and then reads the
// results from the shared globals: call_state, host_config, host_control and the text cells of
// pc::video(). The machine has no serial ports, so host_main() returns 1 even with this valid
// text. What tells the cases apart is the error text and how much of the configuration was taken
// in. Only the shutdown test needs start-up to succeed, and it calls host_startup() directly.
// START names C:\FILES, so tests that want this text accepted create that directory first.
const std::string kValid = "PORT:1\nBAUD:2400\nINIT:ATZ\nUSER:Ann Lee pw 1\nSTART:C:\\FILES\n";

// The text of the local screen, rows joined by LF, trailing blanks dropped.
std::string screen_text() {
    std::string out;
    const uint8_t* cells = pc::video().cells();
    // A cell is two bytes with the character first, so the index is doubled to step over the
    // attribute bytes.
    for (int row = 0; row < pc::Video::kRows; ++row) {
        std::string line;
        for (int col = 0; col < pc::Video::kCols; ++col)
            line += static_cast<char>(cells[(row * pc::Video::kCols + col) * 2]);
        // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole row is
        // erased. The final trim of line ends relies on the same wrap for an empty screen.
        line.erase(line.find_last_not_of(' ') + 1);
        out += line + "\n";
    }
    out.erase(out.find_last_not_of('\n') + 1);
    return out;
}

// Makes comparisons independent of the rows the text stands on. "\n\nA\n\n\nB" becomes "\nA\nB" in
// the loop and "A\nB" once the leading line end is gone.
std::string squeeze_blank_lines(std::string s) {
    std::string out;
    for (char c : s) {
        if (c == '\n' && !out.empty() && out.back() == '\n')
            continue;
        out += c;
    }
    while (!out.empty() && out.front() == '\n')
        out.erase(0, 1);
    return out;
}

TEST(HostStartup, AValidConfigurationWithoutAUartAbortsAtTheBringUpWithTheCursorShown) {
    ConfigSite site;  // a machine with no serial ports
    site.make_dir("FILES");
    site.write("KORVANEL.CFG", kValid);
    EXPECT_EQ(host_main(), 1);
    // One user shows that the configuration was read before the port failed.
    EXPECT_EQ(host_config.user_count, 1);
    EXPECT_STREQ(call_state.error_text, "Failed to open COM1\n");
    EXPECT_TRUE(pc::video().cursor_visible());
    EXPECT_EQ(squeeze_blank_lines(screen_text()),
              "Korvanel Execution Aborted!\nFailed to open COM1");
}

TEST(HostStartup, TheStartScreenShowsTitleAndStatus) {
    ConfigSite site;
    host_start_screen();
    const uint8_t* cells = pc::video().cells();
    // Rows count from 1 here, unlike in screen_text(), and blanks are kept so that a position
    // found in the string is a screen column.
    auto row_text = [&](int row) {
        std::string line;
        for (int col = 0; col < 80; ++col)
            line += static_cast<char>(cells[((row - 1) * 80 + col) * 2]);
        return line;
    };
    EXPECT_NE(row_text(7).find("Korvanel"), std::string::npos);
    EXPECT_NE(row_text(7).find("3.19"), std::string::npos);
    // (80 - 15) / 2 rounds down to 32.
    EXPECT_EQ(row_text(16).find("Initializing..."), 32u);  // 15 characters centred in 80
    EXPECT_FALSE(pc::video().cursor_visible());
}

TEST(HostStartup, AConfigurationErrorLeavesOnlyTheBanner) {
    ConfigSite site;
    site.write("KORVANEL.CFG", "PORT:7\n");
    EXPECT_EQ(host_main(), 1);
    EXPECT_EQ(squeeze_blank_lines(screen_text()), "Korvanel Execution Aborted!\nInvalid COM Port");
    // The message was written at some point, but the cells checked above no longer hold it:
    // without DBUG the banner stands alone.
    EXPECT_NE(site.screen.find("Config file error occurred\nInvalid COM Port\n"),
              std::string::npos);
}

TEST(HostStartup, WithDebugTheConfigurationMessagesStayAboveTheBanner) {
    ConfigSite site;
    // DBUG comes first and the bad EVENT last, so the valid lines lie between them.
    site.write("KORVANEL.CFG", "DBUG\n" + kValid + "EVENT:99\n");
    EXPECT_EQ(host_main(), 1);
    // The start screen is not cleared; the messages follow one another.
    std::string text = screen_text();
    size_t at = 0;
    for (const char* line : {"Config file error occurred\nError in Event time\nDebug ON\n",
                             "Korvanel Execution Aborted!", "\n\nError in Event time\n"}) {
        // Each search starts where the previous piece was found, which checks order as well as
        // presence. The last piece begins with two line ends, so it cannot match the first "Error
        // in Event time", which has only one before it.
        at = text.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << " in\n" << text;
    }
}

TEST(HostStartup, ATooLongHomeDirectoryReadsNoConfiguration) {
    // C:\ + 6 names of 8 characters with their backslashes + the last name.
    const struct {
        std::string dir;
        // Selects the expectations below; it is not what host_main() returns, which is 1 for both.
        int result;
    } cases[] = {
        {"AAAAAAA1/AAAAAAA2/AAAAAAA3/AAAAAAA4/AAAAAAA5/AAAAAAA6/ABCDE", 0},   // 62: read
        {"AAAAAAA1/AAAAAAA2/AAAAAAA3/AAAAAAA4/AAAAAAA5/AAAAAAA6/ABCDEF", 1},  // 63
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir);
        ConfigSite site;
        site.make_dir(c.dir);
        site.make_dir("FILES");
        site.write(c.dir + "/KORVANEL.CFG", kValid);
        std::string error;
        ASSERT_EQ(site.dos->start_in(site.root + "/" + c.dir, &error), 0) << error;
        // Both end at the bring-up on this machine without serial ports.
        EXPECT_EQ(host_main(), 1);
        if (c.result == 1) {
            EXPECT_STREQ(call_state.error_text, "Boot-Up path too long\n");
            // No configuration error and no users: the file is valid and in place, yet it was not
            // read.
            EXPECT_EQ(site.screen.find("Config file error"), std::string::npos);
            EXPECT_EQ(host_config.user_count, 0);
        } else {
            EXPECT_EQ(std::strlen(call_state.home_dir), 62u);
            EXPECT_STREQ(call_state.error_text, "Failed to open COM1\n");
        }
    }
}

TEST(HostStartup, TablesThatCannotBeAllocatedReadNoConfiguration) {
    // The failed allocation is reported even where the home directory is
    // also too long: the first failure keeps its text.
    for (const std::string dir :
         {"", "AAAAAAA1/AAAAAAA2/AAAAAAA3/AAAAAAA4/AAAAAAA5/AAAAAAA6/ABCDEF"}) {
        SCOPED_TRACE(dir);
        ConfigSite site;
        site.make_dir("FILES");
        site.make_dir(dir);
        site.write(dir + "/KORVANEL.CFG", kValid);
        std::string error;
        ASSERT_EQ(site.dos->start_in(site.root + "/" + dir, &error), 0) << error;
        // Tables left from earlier would hide the failure, so they are released before the
        // allocator that returns null is put in.
        tables_release();
        tables_set_allocator([](size_t) -> void* { return nullptr; });
        int result = host_main();
        // The failing allocator has to go before tables_init(0), which would otherwise run into it
        // too. This happens ahead of the checks, so the next pass does not start with it in place.
        tables_set_allocator(nullptr);
        tables_init(0);
        EXPECT_EQ(result, 1);
        EXPECT_STREQ(call_state.error_text, "Not enough free RAM\n");
        // The file says PORT:1, so 0 means it was not taken in.
        EXPECT_EQ(host_config.com_port, 0);
        EXPECT_EQ(site.screen.find("Config file error"), std::string::npos);
        EXPECT_EQ(squeeze_blank_lines(screen_text()),
                  "Korvanel Execution Aborted!\nNot enough free RAM");
    }
}

TEST(HostStartup, ShutdownReturnsToTheBootDriveAndHomeDirectory) {
    ConfigSite site;
    site.make_dir("FILES/SUB");
    site.make_dir("HOME");
    site.write("HOME/KORVANEL.CFG", kValid);
    std::string d_root = site.root + "/FILES";
    std::string error;
    // D: is the FILES directory itself, which makes D:\SUB and C:\FILES\SUB the same place.
    ASSERT_EQ(site.dos->mount('D', d_root, &error), 0) << error;
    ASSERT_EQ(site.dos->start_in(site.root + "/HOME", &error), 0) << error;
    // The drive and directory must come back after a normal end and after an abort alike.
    for (int aborted = 0; aborted <= 1; ++aborted) {
        SCOPED_TRACE(aborted);
        tables_release();  // start-up allocates the tables afresh
        ASSERT_EQ(host_startup(), 0);
        EXPECT_STREQ(call_state.home_dir, "C:\\HOME");
        // Drives count from 0 for A:, so 3 is D: and the 2 expected below is C:.
        dos_setdrive(3);
        dos_chdir("D:\\SUB");
        // DOS keeps a current directory per drive, so this moves C: away from home while D: stays
        // the current drive. Shutdown has to restore both: going back to C: alone would leave
        // C:\FILES.
        dos_chdir("C:\\FILES");
        host_control.aborted = static_cast<int16_t>(aborted);
        host_shutdown();
        char cwd[80];
        EXPECT_EQ(dos_getdrive(), 2);
        ASSERT_EQ(dos_getcwd(-1, cwd, sizeof cwd), 0);
        EXPECT_STREQ(cwd, "C:\\HOME");
    }
}

}  // namespace
