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

#include "e2e/e2e_host.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A child with its standard input and output on pipes (standard error
// joins standard output unless `err_apart`).
struct Child {
    Child(const std::vector<std::string>& args, const fs::path& cwd = {}, bool err_apart = false) {
        int in_p[2], out_p[2], err_p[2];
        EXPECT_EQ(pipe2(in_p, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(out_p, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(err_p, O_CLOEXEC), 0);
        pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            dup2(in_p[0], 0);
            dup2(out_p[1], 1);
            dup2(err_apart ? err_p[1] : out_p[1], 2);
            if (!cwd.empty() && chdir(cwd.c_str()) != 0)
                _exit(126);
            std::vector<std::string> copy = args;
            std::vector<char*> argv;
            for (auto& a : copy)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(in_p[0]);
        close(out_p[1]);
        close(err_p[1]);
        to = in_p[1];
        from = out_p[0];
        from_err = err_p[0];
        fcntl(from, F_SETFL, O_NONBLOCK);
        fcntl(from_err, F_SETFL, O_NONBLOCK);
    }
    ~Child() {
        if (pid > 0 && !ended) {
            kill(-pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (int fd : {to, from, from_err})
            if (fd >= 0)
                close(fd);
    }
    void take() {
        take_from(from, &out_eof, &out);
        take_from(from_err, &err_eof, &err);
    }
    static void take_from(int fd, bool* eof, std::string* text) {
        char buf[8192];
        ssize_t n = 0;
        while (!*eof && (n = read(fd, buf, sizeof buf)) > 0)
            text->append(buf, static_cast<size_t>(n));
        if (n == 0)
            *eof = true;  // polled no more: an ended pipe is always ready
    }
    // Waits (bounded) until `pred` holds on what arrived.
    bool until(const std::function<bool()>& pred, int seconds = 20) {
        auto end = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < end) {
            take();
            if (pred())
                return true;
            pollfd p[2] = {{out_eof ? -1 : from, POLLIN, 0}, {err_eof ? -1 : from_err, POLLIN, 0}};
            poll(p, 2, 50);
            if (!ended && waitpid(pid, &status, WNOHANG) == pid)
                ended = true;
            if (ended) {
                take();
                return pred();
            }
        }
        return false;
    }
    bool expect(const std::string& text, int seconds = 20) {
        return until([&] { return out.find(text) != std::string::npos; }, seconds);
    }
    void send(const std::string& text) {
        EXPECT_EQ(write(to, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    bool wait_end(int seconds = 20) {
        until([] { return false; }, seconds);
        return ended;
    }
    int exit_code() const { return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
    pid_t pid = -1;
    int to = -1, from = -1, from_err = -1;
    int status = 0;
    bool ended = false;
    bool out_eof = false, err_eof = false;
    std::string out, err;
};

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
    // Starts the host; false when its listeners were not announced.
    bool start() {
        host = std::make_unique<Child>(
            std::vector<std::string>{KV_BINARY, "--headless", "--drive", "C=" + site.string(),
                                     "--com1", "telnet:127.0.0.1:0,ssh:127.0.0.1:0,web:127.0.0.1:0",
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

// The web page in headless Chromium through tests/e2e/web/drive_page.js.
std::unique_ptr<Child> browse(const std::string& url, const std::string& shot,
                              const std::vector<std::string>& steps) {
    std::string modules = std::string(KV_SOURCE_DIR) + "/web/node_modules";
    std::vector<std::string> args = {
        "env",  "NODE_PATH=" + modules,
        "node", std::string(KV_SOURCE_DIR) + "/tests/e2e/web/drive_page.js",
        url,    shot};
    args.insert(args.end(), steps.begin(), steps.end());
    return std::make_unique<Child>(args);
}

bool browser_present() {
    return access("/usr/bin/chromium", X_OK) == 0 &&
           fs::exists(std::string(KV_SOURCE_DIR) + "/web/node_modules/playwright-core");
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
