// The installed program: `cmake --install` into a prefix that is then moved,
// the moved program serving its site on every way in with the page from its
// own data directory, the service unit's start line, and the man pages.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "e2e/e2e_child.h"
#include "e2e/e2e_host.h"

namespace fs = std::filesystem;
using kve2e::Child;

namespace {

struct Installed : ::testing::Test {
    void SetUp() override {
        char tmpl[] = "/tmp/kv_install_XXXXXX";
        top = mkdtemp(tmpl);
        Child install({"cmake", "--install", fs::path(KV_BINARY).parent_path().string(), "--prefix",
                       (top / "stage").string()});
        ASSERT_TRUE(install.wait_end(120)) << install.out;
        ASSERT_EQ(install.exit_code(), 0) << install.out;
        // A relocated prefix still finds its own files.
        fs::rename(top / "stage", top / "moved");
        prefix = top / "moved";
    }
    void TearDown() override {
        host.reset();
        fs::remove_all(top);
    }
    // The port a way in listens on at `addr` (as the start-up lines write
    // it), from those lines; -1 if none.
    int port_of(const std::string& way, const std::string& addr = "127.0.0.1") const {
        std::smatch m;
        std::regex re("COM1 " + way + std::regex_replace(addr, std::regex(R"([.\[\]])"), R"(\$&)") +
                      R"(:(\d+))");
        return std::regex_search(host->err, m, re) ? std::stoi(m[1]) : -1;
    }
    // A telnet caller (raw TCP: the host's option requests are ignored).
    static std::unique_ptr<Child> telnet_caller(int port, const std::string& addr = "127.0.0.1") {
        return std::make_unique<Child>(
            std::vector<std::string>{"socat", "-", "TCP:" + addr + ":" + std::to_string(port)});
    }
    // Logs on as the guest, lists the directory and logs off.
    static void guest_call(Child& caller) {
        ASSERT_TRUE(caller.expect("Enter First Name : ")) << caller.out;
        caller.send("Guest Caller guest\r");
        ASSERT_TRUE(caller.expect("Press <ENTER> to Continue...")) << caller.out;
        caller.send("\r");
        ASSERT_TRUE(caller.expect("Select : ")) << caller.out;
        caller.send("L\r");
        ASSERT_TRUE(caller.expect("README.TXT")) << caller.out;
        size_t listed = caller.out.find("README.TXT");
        auto after_list = [&](const char* text) {
            return caller.until([&] { return caller.out.find(text, listed) != std::string::npos; });
        };
        ASSERT_TRUE(after_list("Press <ENTER> to Continue...")) << caller.out;
        caller.send("\r");
        ASSERT_TRUE(caller.until([&] {
            return caller.out.find("Select : ", listed) != std::string::npos;
        })) << caller.out;
        caller.send("G\r");
        ASSERT_TRUE(caller.expect("eturn to Korvanel?")) << caller.out;
        caller.send("N\r");
        EXPECT_TRUE(caller.wait_end(30)) << caller.out;
    }
    fs::path top, prefix;
    std::unique_ptr<Child> host;
};

TEST_F(Installed, PutsEachFileInItsPlace) {
    for (const char* file :
         {"bin/korvanel", "share/korvanel/web/index.html", "share/korvanel/web/xterm.js",
          "share/korvanel/web/favicon.svg", "share/korvanel/korvanel-site",
          "share/man/man1/korvanel.1.gz", "share/man/man5/korvanel.cfg.5.gz",
          "share/doc/korvanel/examples/demo/KORVANEL.CFG", "lib/systemd/system/korvanel@.service",
          "etc/korvanel/demo.conf", "etc/fail2ban/filter.d/korvanel.conf"})
        EXPECT_TRUE(fs::exists(prefix / file)) << file;
    EXPECT_FALSE(fs::exists(prefix / "bin/web")) << "the page comes from share/";
}

TEST_F(Installed, AMovedInstallServesTelnetSshAndItsWebPage) {
    fs::path site = top / "site";
    fs::copy(prefix / "share/doc/korvanel/examples/demo", site, fs::copy_options::recursive);
    // Telnet on IPv6 where the machine has it, and the page on both.
    const bool v6 = kve2e::slurp("/proc/net/if_inet6").find("00000000000000000000000000000001") !=
                    std::string::npos;
    const std::string lines = v6 ? "telnet:[::1]:0,ssh:127.0.0.1:0,web:127.0.0.1:0,web:[::1]:0"
                                 : "telnet:127.0.0.1:0,ssh:127.0.0.1:0,web:127.0.0.1:0";
    host = std::make_unique<Child>(
        std::vector<std::string>{(prefix / "bin/korvanel").string(), "--headless", "--drive",
                                 "C=" + site.string(), "--com1", lines, "--ssh-hostkey",
                                 (top / "key").string()},
        site, true);
    const std::string telnet_addr = v6 ? "[::1]" : "127.0.0.1";
    ASSERT_TRUE(
        host->until([&] { return port_of("telnet ", telnet_addr) > 0 && port_of("ssh ") > 0; }, 20))
        << host->err;
    int telnet = port_of("telnet ", telnet_addr), ssh = port_of("ssh "),
        web = port_of("web page http://");
    ASSERT_GT(web, 0) << host->err;
    if (v6) {
        // The page on IPv6 answers for its own literal, in brackets with its port.
        int web6 = port_of("web page http://", "[::1]");
        ASSERT_GT(web6, 0) << host->err;
        std::string host6 = "[::1]:" + std::to_string(web6);
        Child get({"sh", "-c",
                   "printf 'GET / HTTP/1.1\\r\\nHost: " + host6 +
                       "\\r\\nConnection: close\\r\\n\\r\\n' | socat -t 10 - TCP:" + host6});
        ASSERT_TRUE(get.wait_end(20)) << get.out;
        EXPECT_EQ(get.out.rfind("HTTP/1.1 200", 0), 0u) << get.out;
    }

    auto caller = telnet_caller(telnet, telnet_addr);
    ASSERT_TRUE(caller->expect("Enter First Name : ")) << caller->out;
    // While the telnet caller holds the line, SSH and the page hear it is busy.
    Child ssh_caller({"ssh", "-p", std::to_string(ssh), "-o", "UserKnownHostsFile=/dev/null", "-o",
                      "GlobalKnownHostsFile=/dev/null", "-o", "StrictHostKeyChecking=no", "-o",
                      "LogLevel=ERROR", "-o", "BatchMode=yes", "-tt", "guest@127.0.0.1"});
    EXPECT_TRUE(ssh_caller.expect("The line is busy.", 30)) << ssh_caller.out;
    if (kve2e::browser_present()) {
        auto page = kve2e::browse(
            "http://127.0.0.1:" + std::to_string(web) + "/", (top / "page.png").string(),
            {"wait:The line is busy.", "status:The line is busy. Please call again later."});
        ASSERT_TRUE(page->wait_end(60)) << page->out;
        EXPECT_EQ(page->exit_code(), 0) << page->out;
    }
    guest_call(*caller);
}

// The unit's ExecStartPre and ExecStart lines, run by a shell as systemd
// would run them, with the unit's environment and an environment file.
TEST_F(Installed, TheUnitsStartLinesMakeASiteAndServeIt) {
    std::ifstream unit(KV_SOURCE_DIR "/dist/systemd/korvanel@.service");
    std::string line, start, pre;
    while (std::getline(unit, line)) {
        if (line.rfind("ExecStart=", 0) == 0)
            start = line.substr(10);
        if (line.rfind("ExecStartPre=", 0) == 0)
            pre = line.substr(13);
    }
    ASSERT_EQ(start.rfind("/usr/bin/korvanel ", 0), 0u) << start;
    ASSERT_FALSE(pre.empty());
    auto relocate = [&](std::string cmd) {
        cmd = std::regex_replace(cmd, std::regex("/usr/"), prefix.string() + "/");
        return std::regex_replace(cmd, std::regex("/var/lib/korvanel/%i"),
                                  (top / "lib/demo").string());
    };
    fs::create_directories(top / "lib/demo");
    {
        std::ofstream env(top / "demo.conf");
        env << "# ways in\nKORVANEL_LINES=\"--com1=telnet:127.0.0.1:0\"\nKORVANEL_OPTIONS=\"\"\n";
    }
    for (int run = 0; run < 2; ++run) {  // the second run leaves the site as it is
        Child make({"sh", "-c", relocate(pre)});
        ASSERT_TRUE(make.wait_end(30)) << make.out;
        ASSERT_EQ(make.exit_code(), 0) << make.out;
    }
    ASSERT_TRUE(fs::exists(top / "lib/demo/KORVANEL.CFG"));
    host = std::make_unique<Child>(
        std::vector<std::string>{"sh", "-c",
                                 "set -a; . '" + (top / "demo.conf").string() +
                                     "'; set +a; XDG_STATE_HOME='" + (top / "keys").string() +
                                     "' exec " + relocate(start)},
        top / "lib/demo", true);
    ASSERT_TRUE(host->until([&] { return port_of("telnet ") > 0; }, 20)) << host->err;
    auto caller = telnet_caller(port_of("telnet "));
    guest_call(*caller);
    // systemctl stop: SIGTERM ends the host with the status the unit counts
    // as a clean stop.
    kill(host->pid, SIGTERM);
    ASSERT_TRUE(host->wait_end(20));
    EXPECT_EQ(host->exit_code(), 1) << host->err;
}

TEST_F(Installed, ManPagesRenderWithoutWarningsAndTheUnitVerifies) {
    for (const char* page : {"man/korvanel.1", "man/korvanel.cfg.5"}) {
        Child groff({"groff", "-ww", "-man", "-z", std::string(KV_SOURCE_DIR) + "/" + page});
        ASSERT_TRUE(groff.wait_end(20));
        EXPECT_EQ(groff.exit_code(), 0) << page;
        EXPECT_EQ(groff.out, "") << page;
    }
    if (!kve2e::have("systemd-analyze"))
        GTEST_SKIP() << "systemd-analyze missing (scripts/setup)";
    // The unit as installed, its programs at the moved prefix.
    fs::create_directories(top / "units");
    std::ifstream in(prefix / "lib/systemd/system/korvanel@.service");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::ofstream(top / "units/korvanel@demo.service")
        << std::regex_replace(text, std::regex("/usr/(bin|share)/"), prefix.string() + "/$1/");
    Child verify(
        {"systemd-analyze", "verify", "--man=no", (top / "units/korvanel@demo.service").string()});
    ASSERT_TRUE(verify.wait_end(60));
    EXPECT_EQ(verify.exit_code(), 0) << verify.out;
}

}  // namespace
