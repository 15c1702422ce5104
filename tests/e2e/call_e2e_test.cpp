// Calls into the built host with the real telnet client under expect: a
// whole call, a busy second caller, a host asked to end during a call, and
// one killed during a call.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/e2e_host.h"

namespace fs = std::filesystem;

namespace {

const char* const kCfg =
    "PORT:1\nBAUD:38400 LOCK\nRINGBACK:N\nRESET:ATZ\nINIT:AT&F&C1&D2\nCARRIER:Y\nLOG:Y\n"
    "START:C:\\FILES\nVIEW:1\nUSER:Alice Walker apple 5\nUSER:Bob Baker bread 1\n";

using kve2e::have;
using kve2e::slurp;
using kve2e::within;

class CallE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!have("telnet") || !have("expect"))
            GTEST_SKIP() << "telnet and expect are needed (scripts/setup installs them)";
        std::string templ = (fs::temp_directory_path() / "kvcall.XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        top = templ;
        site = top / "site";
        fs::create_directories(site / "FILES");
        std::ofstream(site / "KORVANEL.CFG", std::ios::binary) << kCfg;
    }
    void TearDown() override { kve2e::stop_and_remove(pid, top); }

    // Starts the host headless on a telnet line with a port of its choice.
    void start_host() {
        pid = kve2e::start_telnet_host(top, site, port);
        ASSERT_GT(pid, 0);
        ASSERT_GT(port, 0) << slurp(top / "host.err");
        // The modem's reset and init take about two seconds; a caller who
        // arrives before is answered as soon as the host waits.
    }

    // Waits for the host's end; its exit status, or -signal.
    int wait_host() { return kve2e::wait_host(pid); }

    // Runs an expect script (its text after the common header); the exit
    // status of expect: 0 when the script reached its end.
    int run_expect(const std::string& body) {
        return kve2e::run_expect(
            top / "call.exp", top / "expect.out",
            kve2e::expect_header(port) + "set hostpid " + std::to_string(pid) +
                "\nproc stamp {what} { puts \"[clock milliseconds] $what\" }\n" + body);
    }
    std::string expect_output() const { return slurp(top / "expect.out"); }

    fs::path top;
    fs::path site;
    pid_t pid = -1;
    int port = 0;
};

// Log on, on one line with a typing error mended, and reach the menu.
const char* const kLogOn =
    "stamp start\n"
    "spawn telnet 127.0.0.1 $port\n"
    "set caller $spawn_id\n"
    "expect \"Enter First Name : \" {} timeout { fail prompt } eof { fail prompt }\n"
    "stamp prompt\n"
    "send \"alice walkx\\ber apple\\r\"\n"
    "expect \"Press <ENTER> to Continue...\" { send \"\\r\"; exp_continue } \"Select : \" {} "
    "timeout { fail menu } eof { fail menu }\n";

TEST_F(CallE2e, AWholeCallOnTheDemoSiteWithABusySecondCaller) {
    // The demo site as scripts/demo runs it, with Alice Walker's account.
    fs::remove_all(site);
    fs::copy(fs::path(KV_SOURCE_DIR) / "examples" / "demo", site, fs::copy_options::recursive);
    start_host();
    std::string script = kLogOn;
    script +=
        // A second caller during the call hears the busy notice.
        "spawn telnet 127.0.0.1 $port\n"
        "expect \"The line is busy. Please call again later.\" {} timeout { fail busy }\n"
        "catch { expect eof {} timeout { fail busy-close } }\n"
        "set spawn_id $caller\n"
        "send \"v\\r\"\n"
        "expect \"Current User list : \" {} timeout { fail list }\n"
        "expect \"Bob Baker\" {} timeout { fail list-names }\n"
        "expect \"Press <ENTER> to Continue...\" {} timeout { fail list-pause }\n"
        "send \"\\r\"\n"
        "expect \"Select : \" {} timeout { fail menu2 }\n"
        "send \"time\\r\"\n"
        "expect -re {Current system time is : [A-Z][a-z][a-z] [A-Z][a-z][a-z] [0-9][0-9] } {} "
        "timeout { fail time }\n"
        "expect \"Press <ENTER> to Continue...\" {} timeout { fail time-pause }\n"
        "send \"\\r\"\n"
        "expect \"Select : \" {} timeout { fail menu3 }\n"
        "send \"x\\r\"\n"
        "expect \"Select One (? for Help) : \" {} timeout { fail expert }\n"
        "send \"g\\r\"\n"
        "expect \"eturn to Korvanel?\" { send \"n\\r\"; exp_continue } eof {} timeout { fail bye "
        "}\n"
        "stamp closed\n";
    EXPECT_EQ(run_expect(script), 0) << expect_output() << slurp(top / "host.out");
    EXPECT_TRUE(within(std::chrono::seconds(20), [&] {
        return slurp(site / "KORVANEL.LOG").find("\tOff normally on ") != std::string::npos;
    })) << slurp(top / "host.out");
    const std::string log = slurp(site / "KORVANEL.LOG");
    EXPECT_EQ(log.rfind("\r\nALICE WALKER on at 38400 on ", 0), 0u) << log;
    EXPECT_EQ(log.find("apple"), std::string::npos);
    kill(pid, SIGTERM);
    EXPECT_EQ(wait_host(), 1);
    // The journal on standard output shows the logon line as the operator's
    // screen does: edited, with the password as '*'.
    const std::string journal = slurp(top / "host.out");
    EXPECT_NE(journal.find("\n    Enter First Name : alice walker *****\n"), std::string::npos)
        << journal;
    EXPECT_EQ(journal.find("walker apple"), std::string::npos) << journal;
    EXPECT_EQ(journal.find("walkx"), std::string::npos) << journal;
}

// A stop signal during a call ends the call first, as one whose line is
// lost: the caller hears the goodbye, the record gets its logoff line and
// goes into the log, and then the host ends, with or without CARRIER:.
TEST_F(CallE2e, AStopSignalDuringACallEndsTheCallFirst) {
    kve2e::write_file(site / "KORVANEL.BYE", "Thanks for calling Korvanel.\r\n");
    const struct {
        int sig;
        const char* carrier;
        const char* name;
    } cases[] = {{SIGTERM, "CARRIER:Y", "SIGTERM"}, {SIGHUP, "CARRIER:N", "SIGHUP"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string cfg = kCfg;
        cfg.replace(cfg.find("CARRIER:Y"), 9, c.carrier);
        kve2e::write_file(site / "KORVANEL.CFG", cfg);
        fs::remove(site / "KORVANEL.LOG");
        start_host();
        std::string script = kLogOn;
        script +=
            "exec kill -" + std::to_string(c.sig) +
            " $hostpid\n"
            "expect \"eturn to Korvanel?\" {} timeout { fail goodbye } eof { fail goodbye }\n"
            "expect \"Thanks for calling Korvanel.\" {} timeout { fail bye } eof { fail bye }\n"
            "expect eof {} timeout { fail closed }\n"
            "stamp closed\n";
        EXPECT_EQ(run_expect(script), 0) << expect_output();
        EXPECT_EQ(wait_host(), 1);
        const std::string log = slurp(site / "KORVANEL.LOG");
        EXPECT_EQ(log.rfind("\r\nALICE WALKER on at 38400 on ", 0), 0u) << log;
        EXPECT_NE(log.find("\tOff abnormally on "), std::string::npos) << log;
        EXPECT_FALSE(fs::exists(site / "KORVANEL.TMP"));
        const std::string err = slurp(top / "host.err");
        EXPECT_NE(err.find(" off abnormally\n"), std::string::npos) << err;
        EXPECT_NE(err.find(std::string("korvanel: ended by ") + c.name), std::string::npos) << err;
    }
}

// A forced end (SIGKILL, or a second stop signal while the host ends the
// call) cuts the call off: its record stays for the next start.
TEST_F(CallE2e, AHostEndedDuringACallKeepsTheRecordForTheNextStart) {
    const struct {
        const char* how;
        const char* kill;  // the expect lines that end the host
        int status;
    } cases[] = {
        {"SIGKILL", "exec kill -KILL $hostpid\n", -SIGKILL},
        // The second comes once the host has begun to end the call.
        {"SIGTERM twice",
         "exec kill -TERM $hostpid\n"
         "expect \"eturn to Korvanel?\" {} timeout { fail goodbye } eof { fail goodbye }\n"
         "exec kill -TERM $hostpid\n",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        fs::remove(site / "KORVANEL.LOG");
        start_host();
        std::string script = kLogOn;
        // The caller's connection closes when the host ends.
        script += std::string(c.kill) +
                  "expect eof {} timeout { fail closed }\n"
                  "stamp closed\n";
        EXPECT_EQ(run_expect(script), 0) << expect_output();
        EXPECT_EQ(wait_host(), c.status);
        const std::string record = slurp(site / "KORVANEL.TMP");
        EXPECT_EQ(record.rfind("\r\nALICE WALKER on at 38400 on ", 0), 0u) << record;
        EXPECT_EQ(record.find("\tOff "), std::string::npos) << record;
        EXPECT_FALSE(fs::exists(site / "KORVANEL.LOG"));

        // The next start puts it into the log, then removes it (in that
        // order, so that it is never lost).
        start_host();
        EXPECT_TRUE(within(std::chrono::seconds(10), [&] {
            return slurp(site / "KORVANEL.LOG") == record && !fs::exists(site / "KORVANEL.TMP");
        })) << slurp(site / "KORVANEL.LOG");
        kill(pid, SIGTERM);
        EXPECT_EQ(wait_host(), 1);
    }
}

}  // namespace
