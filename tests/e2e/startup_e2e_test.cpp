// The built binary's start and end: exit status, the abort banner and the
// command line, each run in a temporary site directory.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct RunResult {
    int status = -1;  // exit status, or -1 when killed
    std::string out;
    std::string err;
};

// How the binary is started beyond its arguments.
struct RunHow {
    // Delivered as soon as the program lets it through (it is raised, blocked,
    // before the binary starts), so it arrives while the program runs.
    int pending_signal = 0;
    // Standard output is a pipe whose reader has already gone.
    bool output_gone = false;
};

// Runs the binary in `cwd` with stdin from /dev/null. A run that has not
// ended after `limit` is killed (a hang is a failure, not a slow machine).
RunResult run_korvanel(const std::vector<std::string>& args, const fs::path& cwd,
                       std::chrono::seconds limit = std::chrono::seconds(30), RunHow how = {}) {
    int out_pipe[2], err_pipe[2];
    EXPECT_EQ(pipe(out_pipe), 0);
    EXPECT_EQ(pipe(err_pipe), 0);
    pid_t pid = fork();
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        signal(SIGPIPE, SIG_DFL);
        if (how.pending_signal != 0) {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, how.pending_signal);
            sigprocmask(SIG_BLOCK, &set, nullptr);
            raise(how.pending_signal);
        }
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        std::vector<char*> argv;
        std::string binary = KV_BINARY;
        argv.push_back(binary.data());
        std::vector<std::string> copy = args;
        for (std::string& a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (how.output_gone) {
        close(out_pipe[0]);
        out_pipe[0] = -1;
    }
    RunResult r;
    auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_fds = how.output_gone ? 1 : 2;
    while (open_fds > 0 && std::chrono::steady_clock::now() < deadline) {
        if (poll(fds, 2, 200) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0)
                continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            } else {
                (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    if (open_fds > 0)
        kill(pid, SIGKILL);
    for (pollfd& p : fds) {
        if (p.fd >= 0)
            close(p.fd);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    if (WIFSIGNALED(wstatus))
        r.err += "[killed by signal " + std::to_string(WTERMSIG(wstatus)) + "]";
    return r;
}

class Site : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "kve2e.XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        root = templ;
        fs::create_directories(root / "FILES");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    void write_cfg(const std::string& text, const fs::path& dir) const {
        std::ofstream(dir / "KORVANEL.CFG", std::ios::binary) << text;
    }
    fs::path root;
};

const std::string kValid =
    "PORT:1\nBAUD:38400 LOCK\nINIT:ATZ\nUSER:Ann Lee pw 10\nUSER:Bob Ray pw 1\nSTART:C:\\FILES\n";

std::string banner(const std::string& text) {
    return "\n\n\nKorvanel Execution Aborted!\n\n" + text + "\n\n";
}

TEST_F(Site, FaultyConfigurationsAbortWithTheirText) {
    const struct {
        const char* cfg;
        const char* text;
        const char* journal;  // the one line on standard error
    } cases[] = {
        {"PORT:9\nBAUD:2400\nINIT:ATZ\nUSER:A B c 1\nSTART:C:\\\n", "Invalid COM Port",
         "korvanel: KORVANEL.CFG line 1 (PORT:9): Invalid COM Port\n"},
        {"PORT:1\nBAUD:2400\nINIT:ATZ\nSTART:C:\\\nUSER:A B c 1\nUSER:Bob\n",
         "Error in user account #2",
         "korvanel: KORVANEL.CFG line 6 (USER:Bob): Error in user account #2\n"},
        {"PORT:1\nBAUD:1234\n", "Invalid Baud Rate",
         "korvanel: KORVANEL.CFG line 2 (BAUD:1234): Invalid Baud Rate\n"},
        {"PORT:1\nBAUD:2400\nINIT:ATZ\nUSER:A B c 1\n", "No Start-Up directory assigned",
         "korvanel: KORVANEL.CFG: No Start-Up directory assigned\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        write_cfg(c.cfg, root);
        RunResult r = run_korvanel({"--headless", "--com1", "none"}, root);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(banner(c.text)), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(std::string("Config file error occurred\n") + c.text + "\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.err, c.journal);
    }
}

TEST_F(Site, AMissingConfigurationAborts) {
    RunResult r = run_korvanel({"--headless", "--com1", "none"}, root);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(banner("Unable to find KORVANEL.CFG")), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST_F(Site, AConfigurationThatCannotBeReadSaysWhyOnStandardError) {
    const struct {
        const char* what;
        std::function<void(const fs::path&)> make;
        const char* why;
    } cases[] = {
        {"a directory", [](const fs::path& p) { fs::create_directory(p); }, "directory"},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, "regular"},
        {"a link leaving the drive",
         [](const fs::path& p) { fs::create_symlink("/etc/hostname", p); }, "leaves the drive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path cfg = root / "KORVANEL.CFG";
        fs::remove_all(cfg);
        c.make(cfg);
        RunResult r = run_korvanel({"--headless", "--com1", "none"}, root);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(banner("Unable to find KORVANEL.CFG")), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("KORVANEL.CFG"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
        ASSERT_FALSE(r.err.empty());
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // one line
        fs::remove_all(cfg);
    }
}

TEST_F(Site, AValidConfigurationWithoutALineOnTheComPortAbortsAtTheBringUp) {
    // A host with a line waits for calls until it is ended (see the call
    // tests); without one the UART is missing.
    write_cfg(kValid, root);
    RunResult r = run_korvanel({"--headless", "--com1", "none"}, root);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(banner("Failed to open COM1\n")), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Config file error"), std::string::npos) << r.out;
    // The journal says which option the configuration's port needs.
    EXPECT_EQ(r.err, "korvanel: COM1 has no line: give --com1 LINE for it\n");
}

// A port another program (or a second instance) holds aborts the start
// with the address and the reason, nothing half started.
TEST_F(Site, APortThatCannotBeBoundAbortsTheStart) {
    write_cfg(kValid, root);
    int held = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(held, 1), 0);
    socklen_t len = sizeof addr;
    getsockname(held, reinterpret_cast<sockaddr*>(&addr), &len);
    std::string port = std::to_string(ntohs(addr.sin_port));
    RunResult r =
        run_korvanel({"--headless", "--com1", "telnet:127.0.0.1:0,tcp:127.0.0.1:" + port}, root);
    close(held);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "korvanel: --com1: telnet:127.0.0.1:0,tcp:127.0.0.1:" + port +
                         ": cannot listen on 127.0.0.1:" + port + ": Address already in use\n");
    EXPECT_EQ(r.out, "");
}

TEST_F(Site, TheHomeDirectoryMayBeDeepInsideADrive) {
    // C:\ and 7 names of 8 characters make 3 + 7 * 9 - 1 = 65 characters.
    fs::path deep = root;
    for (int i = 1; i <= 7; ++i)
        deep /= "LONGDIR" + std::to_string(i);
    fs::create_directories(deep);
    write_cfg(kValid, deep);
    RunResult r =
        run_korvanel({"--headless", "--com1", "none", "--drive", "C=" + root.string()}, deep);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(banner("Boot-Up path too long\n")), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Config file error"), std::string::npos) << r.out;

    // One level up (56 characters) the configuration is read, and the
    // bring-up finds no UART behind COM1.
    write_cfg(kValid, deep.parent_path());
    r = run_korvanel({"--headless", "--com1", "none", "--drive", "C=" + root.string()},
                     deep.parent_path());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out.find("Boot-Up"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(banner("Failed to open COM1\n")), std::string::npos) << r.out;
}

TEST_F(Site, BadOptionsExitWithTwoAndOneLineNamingTheOption) {
    fs::path elsewhere = root / "FILES";
    const struct {
        std::vector<std::string> args;
        std::string named;
    } cases[] = {
        {{"--frobnicate"}, "--frobnicate"},
        {{"--com2", "carrier-pigeon:1"}, "--com2"},
        {{"--com1"}, "--com1: missing"},
        {{"--com1", "--headless"}, "--com1: missing"},  // not a line named "--headless"
        {{"--drive", "--com1", "none"}, "--drive: missing"},
        {{"--drive", "C=" + (root / "missing").string()}, "--drive"},
        {{"--drive", "C=" + elsewhere.string()}, "--drive"},  // started outside the drive
        {{"--drive", "C=" + root.string(), "--drive", "c=" + root.string()}, "--drive"},
    };
    write_cfg(kValid, root);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        RunResult r = run_korvanel(c.args, root);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
        ASSERT_FALSE(r.err.empty());
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(Site, TheDemoSiteStarts) {
    fs::path demo = root / "demo";
    fs::copy(fs::path(KV_SOURCE_DIR) / "examples" / "demo", demo, fs::copy_options::recursive);
    RunResult r =
        run_korvanel({"--headless", "--com1", "none", "--drive", "C=" + demo.string()}, demo);
    // The configuration is read; without a line the bring-up stops.
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out.find("Config file error"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(banner("Failed to open COM1\n")), std::string::npos) << r.out;
}

// A serial port as the host sees it: the slave of a pseudo-terminal, whose
// settings tell whether the host gave the port back (a pty has no DTR: the
// line's close that drops DTR is the one that restores the settings).
struct SerialPty {
    SerialPty() {
        EXPECT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        termios t{};
        tcgetattr(slave, &t);
        t.c_lflag |= ICANON | ECHO;
        tcsetattr(slave, TCSANOW, &t);
    }
    ~SerialPty() {
        close(master);
        close(slave);
    }
    bool given_back() const {
        termios t{};
        tcgetattr(slave, &t);
        return (t.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO);
    }
    int master = -1;
    int slave = -1;
    char name[128] = {};
};

// An EVENT: line for the current minute, so a host waiting for calls ends by
// itself; waits first when the minute is nearly over.
std::string event_this_minute() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    if (local.tm_sec > 45) {  // keep the whole run inside one minute
        std::this_thread::sleep_for(std::chrono::seconds(61 - local.tm_sec));
        now = std::time(nullptr);
        localtime_r(&now, &local);
    }
    char event[32];
    std::snprintf(event, sizeof event, "EVENT:%02d%02d\n", local.tm_hour, local.tm_min);
    return event;
}

TEST_F(Site, StopSignalsCloseTheLinesAndExitWithOne) {
    write_cfg(kValid, root);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        SerialPty pty;
        RunHow how;
        how.pending_signal = sig;
        RunResult r = run_korvanel({"--headless", "--com1", std::string("serial:") + pty.name},
                                   root, std::chrono::seconds(30), how);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(pty.given_back());
        EXPECT_NE(r.err.find("korvanel: ended by SIG"), std::string::npos) << r.err;
    }
    // Without a signal the port is given back as well, and the run ends
    // normally: a modem that answers OK to everything, and the timed event
    // due in the minute the host starts.
    write_cfg(kValid + event_this_minute(), root);
    SerialPty pty;
    std::atomic<bool> done{false};
    std::thread modem([&] {
        std::string heard;
        while (!done) {
            pollfd p{pty.master, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            char buf[256];
            ssize_t n = read(pty.master, buf, sizeof buf);
            if (n <= 0)
                break;
            heard.append(buf, static_cast<size_t>(n));
            for (size_t cr; (cr = heard.find('\r')) != std::string::npos;) {
                heard.erase(0, cr + 1);
                ssize_t w = write(pty.master, "\r\nOK\r\n", 6);
                (void)w;
            }
        }
    });
    RunResult r = run_korvanel({"--headless", "--com1", std::string("serial:") + pty.name}, root);
    done = true;
    modem.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(pty.given_back());
}

TEST_F(Site, AnOutputThatWentAwayStopsOnlyTheCopy) {
    // A host that waits for calls (and prints its screens) until its event.
    write_cfg(kValid + event_this_minute(), root);
    RunHow how;
    how.output_gone = true;  // korvanel --headless ... | true
    RunResult r = run_korvanel({"--headless", "--com1", "tcp:127.0.0.1:0"}, root,
                               std::chrono::seconds(30), how);
    EXPECT_EQ(r.status, 0) << r.err;
    // Only the listeners, and the journal's line for the end.
    EXPECT_EQ(r.err.find("korvanel:"), r.err.find("korvanel: host ended: status 0\n")) << r.err;
    EXPECT_EQ(r.err.find("korvanel:"), r.err.rfind("korvanel:")) << r.err;
    // An aborted start still says so by its status.
    write_cfg("PORT:9\n", root);
    r = run_korvanel({"--headless", "--com1", "none"}, root, std::chrono::seconds(30), how);
    EXPECT_EQ(r.status, 1) << r.err;
}

TEST_F(Site, HelpAndVersion) {
    RunResult help = run_korvanel({"--help"}, root);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--drive X=DIR"), std::string::npos);
    RunResult version = run_korvanel({"--version"}, root);
    EXPECT_EQ(version.status, 0);
    EXPECT_NE(version.out.find("3.19"), std::string::npos);
}

}  // namespace
