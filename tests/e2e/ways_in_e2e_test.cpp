// The built binary with the SSH and web ways in beside telnet, on a copy of
// the demo site, driven by the OpenSSH client (under expect and on pipes),
// lrzsz and headless Chromium.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_child.h"
#include "e2e/e2e_host.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using kve2e::Child;
using kve2e::slurp;

// The demo site in a temporary directory, the host key outside it, and the
// host started headless with all three ways in on ports of its choosing.
struct Host : ::testing::Test {
    void SetUp() override {
        char tmpl[] = "/tmp/kv_ways_XXXXXX";
        top = mkdtemp(tmpl);
        site = top / "site";
        fs::copy(fs::path(KV_SOURCE_DIR) / "examples/demo", site, fs::copy_options::recursive);
        key = top / "state/korvanel/ssh_host_ed25519_key";
    }
    void TearDown() override {
        host.reset();
        fs::remove_all(top);
    }
    // Starts the host with `options` behind its LINE (after its web: part);
    // false when its listeners were not announced.
    bool start(const std::string& options = {}) {
        host = std::make_unique<Child>(
            std::vector<std::string>{KV_BINARY, "--headless", "--drive", "C=" + site.string(),
                                     "--com1",
                                     "telnet:127.0.0.1:0,ssh:127.0.0.1:0,web:127.0.0.1:0" + options,
                                     "--ssh-hostkey", key.string()},
            site, true);
        bool ok =
            host->until([&] { return host->err.find("web page http") != std::string::npos; }, 10);
        std::smatch m;
        if (std::regex_search(host->err, m, std::regex(R"(COM1 telnet 127\.0\.0\.1:(\d+))")))
            telnet_port = std::stoi(m[1]);
        if (std::regex_search(
                host->err, m,
                std::regex(R"(COM1 ssh 127\.0\.0\.1:(\d+), host key ED25519 (\S+))"))) {
            ssh_port = std::stoi(m[1]);
            fingerprint = m[2];
        }
        if (std::regex_search(host->err, m, std::regex(R"(COM1 web page (http://\S+/))")))
            url = m[1];
        return ok && telnet_port > 0 && ssh_port > 0 && !url.empty();
    }
    // An OpenSSH caller on pipes (a pty at the host's end, 8-bit clean, no
    // escape character).
    std::unique_ptr<Child> ssh_caller(const std::string& user = "guest") const {
        return std::make_unique<Child>(std::vector<std::string>{
            "ssh", "-p", std::to_string(ssh_port), "-o", "UserKnownHostsFile=/dev/null", "-o",
            "GlobalKnownHostsFile=/dev/null", "-o", "StrictHostKeyChecking=no", "-o",
            "LogLevel=ERROR", "-o", "BatchMode=yes", "-e", "none", "-tt", user + "@127.0.0.1"});
    }
    // A telnet caller (the client on pipes).
    std::unique_ptr<Child> telnet_caller() const {
        return std::make_unique<Child>(
            std::vector<std::string>{"telnet", "127.0.0.1", std::to_string(telnet_port)});
    }
    // Dials with `dial` until the host takes the call (no busy notice for
    // 5 s), for at most 30 s; the caller, with the time it dialled.
    static std::unique_ptr<Child> dial_through(const std::function<std::unique_ptr<Child>()>& dial,
                                               Clock::time_point* dialled) {
        for (const auto end = Clock::now() + std::chrono::seconds(30); Clock::now() < end;) {
            *dialled = Clock::now();
            auto caller = dial();
            if (!caller->until(
                    [&] { return caller->out.find("The line is busy.") != std::string::npos; }, 5))
                return caller;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return nullptr;
    }
    // Waits (bounded) until the call log holds `text`.
    bool log_shows(const std::string& text, int seconds) const {
        auto end = Clock::now() + std::chrono::seconds(seconds);
        while (slurp(site / "KORVANEL.LOG").find(text) == std::string::npos) {
            if (Clock::now() >= end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return true;
    }
    fs::path top, site, key;
    std::unique_ptr<Child> host;
    int telnet_port = -1, ssh_port = -1;
    std::string fingerprint, url;
};

TEST_F(Host, StartupPrintsTheHostKeysFingerprintAndKeepsTheKeyPrivate) {
    ASSERT_TRUE(start()) << host->err;
    struct stat st {};
    ASSERT_EQ(stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // ssh-keygen reads the key the host made and finds the same fingerprint.
    Child keygen({"ssh-keygen", "-l", "-f", key.string()});
    ASSERT_TRUE(keygen.wait_end(10));
    EXPECT_NE(keygen.out.find(fingerprint), std::string::npos) << keygen.out << fingerprint;
    EXPECT_NE(keygen.out.find("ED25519"), std::string::npos) << keygen.out;
    // --ssh-fingerprint tells the sysop the same, without starting the host.
    Child told({KV_BINARY, "--ssh-fingerprint", "--ssh-hostkey", key.string()}, site);
    ASSERT_TRUE(told.wait_end(10));
    EXPECT_EQ(told.exit_code(), 0);
    EXPECT_EQ(told.out, "ED25519 " + fingerprint + " " + key.string() + "\n");
    // A second start uses the same key.
    std::string first = fingerprint;
    host.reset();
    ASSERT_TRUE(start()) << host->err;
    EXPECT_EQ(fingerprint, first);
}

TEST_F(Host, AHostKeyInsideADriveIsRefused) {
    key = site / "key";
    ASSERT_FALSE(start());
    EXPECT_TRUE(host->wait_end(10));
    EXPECT_EQ(host->exit_code(), 2);
    EXPECT_NE(host->err.find("inside the drive"), std::string::npos) << host->err;
    EXPECT_FALSE(fs::exists(key));
}

TEST_F(Host, SshCallerLogsOnRunsVAndGWhileOthersHearBusy) {
    ASSERT_TRUE(start()) << host->err;
    Child call({"expect", std::string(KV_SOURCE_DIR) + "/tests/e2e/ssh/call.exp",
                std::to_string(ssh_port), fingerprint, (top / "known_hosts").string(),
                std::to_string(telnet_port)});
    ASSERT_TRUE(call.wait_end(90)) << call.out;
    EXPECT_EQ(call.exit_code(), 0) << call.out;
    // The host writes the log once it has hung up.
    EXPECT_TRUE(log_shows("\tOff normally on ", 20)) << slurp(site / "KORVANEL.LOG");
    const std::string log = slurp(site / "KORVANEL.LOG");
    EXPECT_EQ(log.rfind("\r\nALICE WALKER on at 38400 on ", 0), 0u) << log;
    // The journal: the call answered, the busy caller, the call's end, each
    // with its way in and address.
    host->take();
    const std::string addr = R"(from 127\.0\.0\.1 port (\d+))";
    std::smatch answered;
    ASSERT_TRUE(std::regex_search(host->err, answered,
                                  std::regex("korvanel: call answered: ssh " + addr + "\n")))
        << host->err;
    EXPECT_TRUE(std::regex_search(host->err, std::regex("korvanel: busy: telnet " + addr + "\n")))
        << host->err;
    EXPECT_NE(host->err.find("korvanel: call ended: ssh from 127.0.0.1 port " + answered[1].str() +
                             " off normally\n"),
              std::string::npos)
        << host->err;
}

// Two failed logons by SSH (the throttle set to 2 in 10 minutes): each is
// a line in the journal with the way in and the address, never the
// password; then that address hears the busy notice on every way in, and
// ssh ends with status 0 after it.
TEST_F(Host, FailedLogonsAreJournaledAndHoldTheAddressBack) {
    ASSERT_TRUE(start(",throttle=2/10")) << host->err;
    for (int i = 0; i < 2; ++i) {
        auto caller = ssh_caller();
        ASSERT_TRUE(caller->expect("Enter First Name : ", 30)) << caller->out;
        caller->send("Alice Walker wrong\r");
        ASSERT_TRUE(caller->expect("Invalid Logon!!")) << caller->out;
        ASSERT_TRUE(caller->wait_end(30)) << caller->out;
    }
    ASSERT_TRUE(host->until([&] { return host->err.find("held busy: ") != std::string::npos; }))
        << host->err;
    const std::regex failed(
        R"(korvanel: logon failed: ssh from 127\.0\.0\.1 port \d+ as "ALICE WALKER"\n)");
    auto lines = std::distance(std::sregex_iterator(host->err.begin(), host->err.end(), failed),
                               std::sregex_iterator());
    EXPECT_EQ(lines, 2) << host->err;
    EXPECT_TRUE(std::regex_search(
        host->err, std::regex(R"(korvanel: held busy: ssh from 127\.0\.0\.1 port \d+ for 10 )"
                              R"(minutes after 2 failed logons\n)")))
        << host->err;
    EXPECT_EQ(host->err.find("wrong"), std::string::npos) << host->err;
    EXPECT_EQ(host->err.find("WRONG"), std::string::npos) << host->err;
    // The shipped fail2ban filter finds both, and nothing else.
    if (kve2e::have("fail2ban-regex")) {
        std::ofstream(top / "journal.log") << host->err;
        Child f2b({"fail2ban-regex", (top / "journal.log").string(),
                   std::string(KV_SOURCE_DIR) + "/dist/fail2ban/korvanel.conf"});
        ASSERT_TRUE(f2b.wait_end(60)) << f2b.out;
        EXPECT_NE(f2b.out.find(" 2 matched"), std::string::npos) << f2b.out;
    }

    auto held = ssh_caller();
    EXPECT_TRUE(held->expect("The line is busy.", 30)) << held->out;
    ASSERT_TRUE(held->wait_end(30));
    EXPECT_EQ(held->exit_code(), 0);
    Child telnet({"socat", "-u", "TCP:127.0.0.1:" + std::to_string(telnet_port), "STDOUT"});
    EXPECT_TRUE(telnet.expect("The line is busy.", 30)) << telnet.out;
}

// A caller whose input ends before the host has answered loses the call,
// and ssh ends with a non-zero status.
TEST_F(Host, ALostSshCallEndsWithANonZeroStatus) {
    ASSERT_TRUE(start()) << host->err;
    auto caller = ssh_caller();
    close(caller->to);  // end of input: the channel's EOF
    caller->to = -1;
    ASSERT_TRUE(caller->wait_end(30)) << caller->out;
    EXPECT_EQ(caller->exit_code(), 1) << caller->out;
}

// A caller logs on (`in_shell`: as the operator, into the remote shell) and
// drops without a word. The next caller on the same way in is taken within
// seconds (it dials again while it hears the busy notice), the call is
// logged as a lost carrier, and the next caller is welcomed once the host,
// back at its idle loop, hears the modem ring; it drops at the prompt,
// which ends the logon without a record.
void drop_then_call_again(Host& t, const std::function<std::unique_ptr<Child>()>& dial,
                          bool in_shell, int* dropped) {
    const auto lost_calls = [&] {
        const std::string log = slurp(t.site / "KORVANEL.LOG");
        int n = 0;
        for (size_t at = log.find("\tOff abnormally on "); at != std::string::npos;
             at = log.find("\tOff abnormally on ", at + 1))
            ++n;
        return n;
    };
    Clock::time_point dialled;
    auto first = Host::dial_through(dial, &dialled);
    ASSERT_TRUE(first) << t.host->err;
    ASSERT_TRUE(first->expect("Enter First Name : ", 40)) << first->out;
    first->send(in_shell ? "Sam Sysop secret\r" : "Alice Walker apple\r");
    ASSERT_TRUE(first->expect("Press <ENTER> to Continue...")) << first->out;
    first->send("\r");
    ASSERT_TRUE(first->expect("Select : ")) << first->out;
    if (in_shell) {
        first->send("S\r");
        ASSERT_TRUE(first->expect("KV> ")) << first->out;
    }
    kill(first->pid, SIGKILL);
    const auto drop = Clock::now();
    ++*dropped;

    auto next = Host::dial_through(dial, &dialled);
    ASSERT_TRUE(next);
    EXPECT_LT(dialled - drop, std::chrono::seconds(10));
    EXPECT_TRUE(kve2e::within(std::chrono::seconds(10), [&] { return lost_calls() == *dropped; }))
        << slurp(t.site / "KORVANEL.LOG");
    EXPECT_TRUE(next->expect("Enter First Name : ", 40)) << next->out;
    kill(next->pid, SIGKILL);
}

TEST_F(Host, ADroppedCallerFreesTheLineForTheNextWithinSeconds) {
    ASSERT_TRUE(start()) << host->err;
    // A caller who hangs up before the host answers: the host, answering
    // into a modem back in command mode, must not read its own text back
    // as a logon (the log stays without a record of it, checked below).
    {
        auto gone = telnet_caller();
        ASSERT_TRUE(gone->expect("Connected to")) << gone->out;
        kill(gone->pid, SIGKILL);
    }
    int dropped = 0;
    {
        SCOPED_TRACE("telnet");
        drop_then_call_again(
            *this, [&] { return telnet_caller(); }, false, &dropped);
    }
    {
        SCOPED_TRACE("ssh");
        drop_then_call_again(
            *this, [&] { return ssh_caller(); }, false, &dropped);
    }
    const std::string log = slurp(site / "KORVANEL.LOG");
    EXPECT_EQ(log.find("ENTER FIRST"), std::string::npos) << log;
    EXPECT_EQ(log.find("No such user account!"), std::string::npos) << log;
}

// Dropping while the line is lent to the remote shell: nobody who dials in
// meanwhile is left connected and unanswered until the host hangs up.
TEST_F(Host, ACallerWhoDropsInTheRemoteShellFreesTheLineToo) {
    ASSERT_TRUE(start()) << host->err;
    int dropped = 0;
    drop_then_call_again(
        *this, [&] { return telnet_caller(); }, true, &dropped);
}

// Headless, nobody can answer a page: the caller hears so at once.
TEST_F(Host, WithoutAScreenThePagedOperatorIsUnavailable) {
    ASSERT_TRUE(start()) << host->err;
    auto caller = ssh_caller();
    ASSERT_TRUE(caller->expect("Enter First Name : ")) << caller->out;
    caller->send("Alice Walker apple\r");
    ASSERT_TRUE(caller->expect("Press <ENTER> to Continue...")) << caller->out;
    caller->send("\r");
    ASSERT_TRUE(caller->expect("Select : ")) << caller->out;
    caller->send("O\r");
    EXPECT_TRUE(caller->expect("Sorry! Operator is unavailable.", 10)) << caller->out;
    EXPECT_EQ(caller->out.find("Paging operator"), std::string::npos) << caller->out;
}

TEST_F(Host, ZmodemDownloadOverSshArrivesByteForByte) {
    ASSERT_TRUE(start()) << host->err;
    auto caller = ssh_caller();
    ASSERT_TRUE(caller->expect("Enter First Name : ")) << caller->out;
    caller->send("Alice Walker apple\r");
    ASSERT_TRUE(caller->expect("Press <ENTER> to Continue...")) << caller->out;
    caller->send("\r");
    ASSERT_TRUE(caller->expect("Select : ")) << caller->out;
    caller->send("D DATA.BIN\r");
    ASSERT_TRUE(caller->expect("Zmodem (lrzsz)")) << caller->out;
    // The protocol menu numbers the external protocol after the built-in ones.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(caller->out, m, std::regex(R"((\d)\D{0,8}Zmodem \(lrzsz\))")))
        << caller->out;
    caller->send(std::string(m[1]) + "\r");
    // rz takes over the caller's end of the channel (blocking, inherited).
    fs::path into = top / "received";
    fs::create_directories(into);
    for (int fd : {caller->from, caller->to}) {
        fcntl(fd, F_SETFD, 0);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    Child rz({"sh", "-c",
              "cd '" + into.string() + "' && exec rz -b -e <&" + std::to_string(caller->from) +
                  " >&" + std::to_string(caller->to)});
    ASSERT_TRUE(rz.wait_end(120)) << rz.out;
    EXPECT_EQ(rz.exit_code(), 0) << rz.out;
    std::ifstream sent(site / "FILES/DATA.BIN", std::ios::binary);
    std::ifstream got(into / "DATA.BIN", std::ios::binary);
    std::string a((std::istreambuf_iterator<char>(sent)), {});
    std::string b((std::istreambuf_iterator<char>(got)), {});
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, b);
}

using kve2e::browse;
using kve2e::browser_present;

// A name pointed at 127.0.0.1 (DNS rebinding) gets nothing from the web way
// in, even with its own Origin; raw requests through socat.
TEST_F(Host, TheWebPageAnswersOnlyForItsOwnAddressAndListedNames) {
    ASSERT_TRUE(start(",host=bbs.example.org")) << host->err;
    EXPECT_NE(host->err.find("(also as bbs.example.org)"), std::string::npos) << host->err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(url, m, std::regex(R"(:(\d+)/$)")));
    const std::string port = m[1];
    auto peer = [&] {
        return std::make_unique<Child>(
            std::vector<std::string>{"socat", "-", "TCP:127.0.0.1:" + port});
    };
    const std::string upgrade =
        "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    const std::string evil = "evil.example:" + port;
    struct Case {
        std::string head;
        const char* status;
    } cases[] = {
        {"GET /line HTTP/1.1\r\nHost: " + evil + "\r\nOrigin: http://" + evil + "\r\n" + upgrade,
         "HTTP/1.1 421 "},
        {"GET / HTTP/1.1\r\nHost: " + evil + "\r\n", "HTTP/1.1 421 "},
        {"GET / HTTP/1.1\r\nHost: [::1]:" + port + "\r\n", "HTTP/1.1 421 "},
        {"GET / HTTP/1.1\r\n", "HTTP/1.1 400 "},
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nHost: " + evil + "\r\n",
         "HTTP/1.1 400 "},
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1.:" + port + "\r\n", "HTTP/1.1 200 "},
        {"GET / HTTP/1.1\r\nHost: BBS.EXAMPLE.ORG\r\n", "HTTP/1.1 200 "},
    };
    for (const Case& c : cases) {
        auto p = peer();
        p->send(c.head + "\r\n");
        EXPECT_TRUE(p->wait_end(20)) << c.head;
        EXPECT_EQ(p->out.rfind(c.status, 0), 0u) << c.head << p->out;
    }
    EXPECT_EQ(host->out.find("Welcome to the"), std::string::npos) << host->out;
    // The listed name with its own Origin gets the call.
    auto page = peer();
    page->send(
        "GET /line HTTP/1.1\r\nHost: bbs.example.org\r\nOrigin: https://bbs.example.org\r\n" +
        upgrade + "\r\n");
    EXPECT_TRUE(page->expect("HTTP/1.1 101 ")) << page->out;
    EXPECT_TRUE(host->until([&] { return host->out.find("Welcome to the") != std::string::npos; }))
        << host->out;
}

TEST_F(Host, BrowserHearsBusyThenLogsOnAndListsFiles) {
    if (!browser_present())
        GTEST_SKIP() << "chromium or web/node_modules missing (scripts/setup)";
    ASSERT_TRUE(start()) << host->err;
    fs::path artifacts = fs::path(KV_BINARY).parent_path() / "artifacts";
    fs::create_directories(artifacts);
    // While an SSH caller holds the line, the page says it is busy.
    {
        auto holder = ssh_caller();
        ASSERT_TRUE(holder->expect("Enter First Name : ", 60)) << holder->out;
        auto busy =
            browse(url, (artifacts / "web_busy.png").string(),
                   {"wait:The line is busy.", "status:The line is busy. Please call again later."});
        ASSERT_TRUE(busy->wait_end(60)) << busy->out;
        EXPECT_EQ(busy->exit_code(), 0) << busy->out;
        // The holder logs off, so the line is free for the page.
        holder->send("Guest Caller guest\r");
        ASSERT_TRUE(holder->expect("Press <ENTER> to Continue...")) << holder->out;
        holder->send("\r");
        ASSERT_TRUE(holder->expect("Select : ")) << holder->out;
        holder->send("G\r");
        ASSERT_TRUE(holder->expect("eturn to Korvanel?")) << holder->out;
        holder->send("N\r");
        ASSERT_TRUE(holder->wait_end(30)) << holder->out;
    }
    auto page = browse(
        url, (artifacts / "web_call.png").string(),
        {"wait:Enter First Name", "type:Alice Walker apple\\r", "wait:Press <ENTER> to Continue",
         "type:\\r", "wait:Main Menu", "type:L\\r", "wait:README.TXT"});
    ASSERT_TRUE(page->wait_end(90)) << page->out;
    EXPECT_EQ(page->exit_code(), 0) << page->out;
}

}  // namespace
