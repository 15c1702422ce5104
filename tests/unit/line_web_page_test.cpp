// The web page itself in headless Chromium (tests/e2e/web/drive_page.js)
// against the virtual modem, with this test as the host: the page rings the
// modem, shows CP437 as its glyphs, sends keys as CP437 bytes, and says when
// the call has ended or the line is busy. Screenshots are kept in
// build/artifacts. Skipped where the browser or the page's packages are not
// installed (scripts/setup installs them).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../support/line_peer.h"
#include "platform/line/factory.h"
#include "platform/line/virtual_modem.h"
#include "platform/line/web_side.h"

namespace fs = std::filesystem;

namespace {

using linetest::Caller;
using linetest::LineRig;

const std::string kNodeModules = std::string(KV_SOURCE_DIR) + "/web/node_modules";

bool browser_present() {
    return access("/usr/bin/chromium", X_OK) == 0 && access("/usr/bin/node", X_OK) == 0 &&
           fs::exists(kNodeModules + "/playwright-core");
}

// node drive_page.js on its own; its output is collected by poll().
struct PageDriver {
    // `page_files`: where the page comes from instead of url's server.
    PageDriver(const std::string& url, const std::string& shot, std::vector<std::string> steps,
               const std::string& page_files = {}) {
        int out[2];
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            dup2(out[1], 2);
            setenv("NODE_PATH", kNodeModules.c_str(), 1);
            if (!page_files.empty())
                setenv("KV_PAGE_FILES", page_files.c_str(), 1);
            std::vector<std::string> args = {
                "node", std::string(KV_SOURCE_DIR) + "/tests/e2e/web/drive_page.js", url, shot};
            args.insert(args.end(), steps.begin(), steps.end());
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp("node", argv.data());
            _exit(127);
        }
        close(out[1]);
        fd = out[0];
        fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    ~PageDriver() {
        if (pid > 0 && !ended) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        close(fd);
    }
    // True once the script has ended; its status in `status`.
    bool done() {
        char buf[4096];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
            output.append(buf, static_cast<size_t>(n));
        if (!ended && waitpid(pid, &status, WNOHANG) == pid)
            ended = true;
        return ended;
    }
    pid_t pid = -1;
    int fd = -1;
    int status = -1;
    bool ended = false;
    std::string output;
};

struct PageModem {
    PageModem() {
        rig = linetest::modem_rig("web:127.0.0.1:0,telnet:127.0.0.1:0", &modem);
        fs::create_directories(KV_ARTIFACT_DIR);
    }
    std::string url() const {
        return "http://127.0.0.1:" + std::to_string(modem->sides().side(0)->bound_port()) + "/";
    }
    // Pumps until pred() or the page's script has ended (real time bounded).
    bool until(PageDriver& page, const std::function<bool()>& pred) {
        return rig->until([&] { return pred() || page.done(); }, 30000) && pred();
    }
    void write(const std::string& text) {
        for (char c : text)
            rig->line().write(static_cast<uint8_t>(c));
    }
    line::VirtualModem* modem = nullptr;
    std::unique_ptr<LineRig> rig;
};

TEST(LineWebPage, ACallInTheBrowser) {
    if (!browser_present())
        GTEST_SKIP() << "chromium, node or web/node_modules missing (scripts/setup)";
    PageModem m;
    PageDriver page(m.url(), std::string(KV_ARTIFACT_DIR) + "/web_page_call.png",
                    {"wait:\u2554\u2550\u2550\u2557 Main menu", "type:l\\r",
                     "wait:Files: \u00e9t\u00e9 \u2591\u2592\u2593", "type:\u00e9",
                     "status:The call has ended."});
    ASSERT_TRUE(m.until(page, [&] { return m.rig->dte_has("RING"); })) << page.output;
    m.rig->type("ATA\r");
    ASSERT_TRUE(m.until(page, [&] { return m.rig->dte_has("CONNECT"); })) << page.output;
    m.rig->dte.clear();
    m.write("\x1b[2J\x1b[H\xC9\xCD\xCD\xBB Main menu\r\nCommand: ");
    ASSERT_TRUE(m.until(page, [&] { return m.rig->dte_has("l\r"); })) << page.output;
    m.write("L\r\nFiles: \x82t\x82 \xB0\xB1\xB2\r\n");
    ASSERT_TRUE(m.until(page, [&] { return m.rig->dte_has("\x82"); })) << page.output;
    m.rig->line().set_control(false, true);  // hangs up
    ASSERT_TRUE(m.until(page, [&] { return false; }) || page.done());
    EXPECT_TRUE(WIFEXITED(page.status) && WEXITSTATUS(page.status) == 0) << page.output;
}

TEST(LineWebPage, TheBrowserHearsBusy) {
    if (!browser_present())
        GTEST_SKIP() << "chromium, node or web/node_modules missing (scripts/setup)";
    PageModem m;
    Caller telnet;
    m.rig->add(&telnet);
    ASSERT_TRUE(telnet.dial(m.modem->sides().side(1)->bound_port()));
    ASSERT_TRUE(m.rig->until([&] { return m.rig->dte_has("RING"); }));
    PageDriver page(
        m.url(), std::string(KV_ARTIFACT_DIR) + "/web_page_busy.png",
        {"wait:The line is busy.", "status:The line is busy. Please call again later."});
    m.until(page, [] { return false; });
    EXPECT_TRUE(WIFEXITED(page.status) && WEXITSTATUS(page.status) == 0) << page.output;
}

// A page whose socket fails before any call (here: nothing listens on its
// port) says the host cannot be reached, and still says so once the socket
// has closed.
TEST(LineWebPage, ThePageSaysWhenTheHostCannotBeReached) {
    if (!browser_present())
        GTEST_SKIP() << "chromium, node or web/node_modules missing (scripts/setup)";
    // A port bound but not listening refuses every connection.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    fs::create_directories(KV_ARTIFACT_DIR);
    PageDriver page("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/",
                    std::string(KV_ARTIFACT_DIR) + "/web_page_unreachable.png",
                    {"ended:The host cannot be reached."}, line::web_default_root());
    // The script bounds its own waits; this only stops a script that hangs.
    for (int i = 0; i < 1200 && !page.done(); ++i)
        usleep(100000);
    close(fd);
    EXPECT_TRUE(page.ended && WIFEXITED(page.status) && WEXITSTATUS(page.status) == 0)
        << page.output;
}

}  // namespace
