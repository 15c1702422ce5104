// Mail between two callers of the built host on a copy of the demo site,
// each calling in with the real telnet client under expect: Alice leaves a
// message for Bob; Bob calls in next, hears of it and reads it.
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

using kve2e::have;
using kve2e::slurp;
using kve2e::within;

class MailE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!have("telnet") || !have("expect"))
            GTEST_SKIP() << "telnet and expect are needed (scripts/setup installs them)";
        std::string templ = (fs::temp_directory_path() / "kvmail.XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        top = templ;
        site = top / "site";
        fs::copy(fs::path(KV_SOURCE_DIR) / "examples" / "demo", site, fs::copy_options::recursive);
    }
    void TearDown() override { kve2e::stop_and_remove(pid, top); }

    // Starts the host headless on a loopback telnet line, port of its choice.
    void start_host() {
        pid = kve2e::start_telnet_host(top, site, port);
        ASSERT_GT(pid, 0);
        ASSERT_GT(port, 0) << slurp(top / "host.err");
    }

    int wait_host() { return kve2e::wait_host(pid); }

    // Runs an expect script after the common header; 0 when it reached its end.
    int run_expect(const std::string& name, const std::string& body) {
        return kve2e::run_expect(top / (name + ".exp"), top / (name + ".out"),
                                 kve2e::expect_header(port) + body);
    }
    std::string output(const std::string& name) const { return slurp(top / (name + ".out")); }

    // Waits until the log holds `calls` finished calls.
    bool calls_logged(int calls) const {
        return within(std::chrono::seconds(20), [&] {
            const std::string log = slurp(site / "KORVANEL.LOG");
            int n = 0;
            for (size_t at = log.find("\tOff normally on "); at != std::string::npos;
                 at = log.find("\tOff normally on ", at + 1))
                ++n;
            return n >= calls;
        });
    }

    fs::path top;
    fs::path site;
    pid_t pid = -1;
    int port = 0;
};

// Calls in and logs on; `$notice` is set to 1 when the mail notice came
// before the menu.
std::string log_on(const std::string& logon_line) {
    return "spawn telnet 127.0.0.1 $port\n"
           "expect \"Enter First Name : \" {} timeout { fail prompt } eof { fail prompt }\n"
           "send \"" +
           logon_line +
           "\\r\"\n"
           "set notice 0\n"
           "expect \"You have Personal mail waiting! <<<\" { set notice 1; exp_continue } "
           "\"Press <ENTER> to Continue...\" { send \"\\r\"; exp_continue } \"Select : \" {} "
           "timeout { fail menu } eof { fail menu }\n";
}

const char* const kLogOff =
    "send \"g\\r\"\n"
    "expect \"eturn to Korvanel?\" { send \"n\\r\"; exp_continue } eof {} timeout { fail bye }\n";

TEST_F(MailE2e, OneCallerLeavesMailAndTheNextHearsOfItAndReadsIt) {
    start_host();

    std::string alice = log_on("alice walker apple");
    alice +=
        "if {$notice} { fail no-mail-yet }\n"
        "send \"e p\\r\"\n"
        "expect \"Send message to : \" {} timeout { fail recipient }\n"
        "send \"bob baker\\r\"\n"
        "expect -ex \" 1\\[\" {} timeout { fail line1 }\n"
        "send \"Hello Bob, the notes are in TEXTS.\\r\"\n"
        "expect -ex \" 2\\[\" {} timeout { fail line2 }\n"
        "send \"\\r\"\n"
        "expect \"line? : \" {} timeout { fail edit-menu }\n"
        "send \"s\\r\"\n"
        "expect \"Select : \" {} timeout { fail saved }\n";
    alice += kLogOff;
    ASSERT_EQ(run_expect("alice", alice), 0) << output("alice") << slurp(top / "host.out");
    ASSERT_TRUE(calls_logged(1)) << slurp(site / "KORVANEL.LOG");
    const std::string mailbox = slurp(site / "BOBBAKER.KV");
    EXPECT_EQ(mailbox.rfind("FROM: Alice Walker on ", 0), 0u) << mailbox;
    EXPECT_NE(mailbox.find("\r\n\r\nHello Bob, the notes are in TEXTS.\r\n.\r\n"),
              std::string::npos)
        << mailbox;

    std::string bob = log_on("bob baker bread");
    bob +=
        "if {!$notice} { fail notice }\n"
        "send \"r p\\r\"\n"
        "expect \"FROM: Alice Walker on \" {} timeout { fail from }\n"
        "expect \"Hello Bob, the notes are in TEXTS.\" {} timeout { fail text }\n"
        "expect \"Press <ENTER> to Continue...\" { send \"\\r\" } timeout { fail read-end }\n"
        "expect \"Select : \" {} timeout { fail menu-after-read }\n";
    bob += kLogOff;
    ASSERT_EQ(run_expect("bob", bob), 0) << output("bob") << slurp(top / "host.out");
    ASSERT_TRUE(calls_logged(2)) << slurp(site / "KORVANEL.LOG");
    const std::string log = slurp(site / "KORVANEL.LOG");
    EXPECT_EQ(log.rfind("\r\nBOB BAKER on at 38400 on ", 0), 0u) << log;
    EXPECT_NE(log.find("\r\nALICE WALKER on at 38400 on "), std::string::npos) << log;
    // Reading keeps the mail.
    EXPECT_EQ(slurp(site / "BOBBAKER.KV"), mailbox);

    kill(pid, SIGTERM);
    EXPECT_EQ(wait_host(), 1);
}

}  // namespace
