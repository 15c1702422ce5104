// Lending the line to a child program: the child's standard input and output
// are the connection (through a raw pty) or the serial port itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "../support/line_peer.h"
#include "platform/line/factory.h"
#include "platform/line/lend.h"
#include "platform/line/net_side.h"

namespace {

using linetest::Caller;
using linetest::LineRig;

struct TempDir {
    TempDir() {
        char pattern[] = "/tmp/kv-lend-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() {
        std::string cmd = "rm -rf '" + path + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string file(const std::string& name, const std::string& text) const {
        std::string p = path + "/" + name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    std::string path;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Call {
    explicit Call(const std::string& kind) {
        std::string error;
        rig = std::make_unique<LineRig>(line::make_line(kind + ":0", &error));
        rig->line().set_rate(9600);
        rig->line().set_control(true, true);
        rig->add(&caller);
        EXPECT_TRUE(caller.dial(line::line_listen_port(rig->get())));
        EXPECT_TRUE(rig->until([&] { return rig->dte_has("RING"); }));
        rig->type("ATA\r");
        EXPECT_TRUE(rig->until([&] { return rig->dte_has("CONNECT 9600"); }));
        if (kind == "telnet") {  // the option offer comes first
            EXPECT_TRUE(rig->until([&] { return caller.received.size() >= 15; }));
        }
        rig->dte.clear();
        caller.received.clear();
    }
    bool dcd() const { return (rig->status() & pc::kLineDCD) != 0; }
    Caller caller;
    std::unique_ptr<LineRig> rig;
};

const char* const kEchoScript =
    "read line\n"
    "printf 'got:%s\\n' \"$line\"\n"
    "exit 3\n";

TEST(LineLend, ChildTalksToTheCallerAndTheLineComesBack) {
    TempDir dir;
    std::string script = dir.file("echo.sh", kEchoScript);
    Call call("tcp");
    call.rig->advance(10);
    call.caller.send("hello\n");
    int status = line::line_run_child(call.rig->get(), {"/bin/sh", script});
    EXPECT_EQ(status, 3);
    ASSERT_TRUE(call.rig->until([&] { return call.caller.received.size() >= 10; }));
    EXPECT_EQ(call.caller.received, "got:hello\n");  // raw pty: no CR added
    EXPECT_EQ(call.rig->dte, "");                    // the UART saw nothing
    EXPECT_TRUE(call.dcd());                         // the call stayed up
    call.caller.send("after");
    call.rig->line().write('!');
    ASSERT_TRUE(call.rig->until(
        [&] { return call.rig->dte.size() >= 5 && call.caller.received.size() >= 11; }));
    EXPECT_EQ(call.rig->dte, "after");
    EXPECT_EQ(call.caller.received, "got:hello\n!");
}

TEST(LineLend, TelnetStillEscapesTheChildsBytes) {
    TempDir dir;
    std::string script = dir.file("ff.sh", "printf 'a\\377b'\n");
    Call call("telnet");
    EXPECT_EQ(line::line_run_child(call.rig->get(), {"/bin/sh", script}), 0);
    ASSERT_TRUE(call.rig->until([&] { return call.caller.received.size() >= 4; }));
    EXPECT_EQ(call.caller.received,
              "a\xFF\xFF"
              "b");
}

TEST(LineLend, CallerHangingUpEndsTheChild) {
    // Even a child that ignores SIGHUP ends: its input ends with the call.
    for (bool terminal : {true, false}) {
        Call call("tcp");
        int fd = call.caller.fd();
        std::thread caller([fd] {
            char buf[16];
            ssize_t n = recv(fd, buf, sizeof buf, 0);  // the child's first word
            (void)n;
            shutdown(fd, SHUT_RDWR);
        });
        pc::ChildOptions options;
        options.terminal = terminal;
        int status = line::line_run_child(
            call.rig->get(), {"/bin/sh", "-c", "trap '' HUP; echo ready; cat; exit 9"}, options);
        caller.join();
        EXPECT_EQ(status, 9) << terminal;  // cat saw its input end, the script went on
        ASSERT_TRUE(call.rig->until([&] { return call.rig->dte_has("NO CARRIER"); }));
        EXPECT_FALSE(call.dcd());
    }
}

TEST(LineLend, SecondCallerDuringTheChildHearsBusy) {
    TempDir dir;
    std::string script = dir.file("echo.sh", kEchoScript);
    Call call("tcp");
    int port = line::line_listen_port(call.rig->get());
    int first_fd = call.caller.fd();
    std::string busy;
    std::thread other([port, first_fd, &busy] {
        Caller second;
        if (!second.dial(port))
            return;
        char buf[256];
        ssize_t n;
        while ((n = recv(second.fd(), buf, sizeof buf, 0)) > 0)
            busy.append(buf, static_cast<size_t>(n));
        ::send(first_fd, "go\n", 3, MSG_NOSIGNAL);  // now let the child finish
    });
    EXPECT_EQ(line::line_run_child(call.rig->get(), {"/bin/sh", script}), 3);
    other.join();
    EXPECT_EQ(busy, line::NetSide::kBusyNotice);
    ASSERT_TRUE(call.rig->until([&] { return call.caller.received.size() >= 7; }));
    EXPECT_EQ(call.caller.received, "got:go\n");
    EXPECT_TRUE(call.dcd());
}

// A caller who drops while the child runs leaves the call held until the
// DTE hangs up: whoever dials in meanwhile hears the busy notice, and never
// reaches the call that is still open (its menu, its account).
TEST(LineLend, ACallerArrivingAfterTheDropDuringTheChildHearsBusy) {
    TempDir dir;
    const std::string hung = dir.path + "/HUNG";
    const std::string go = dir.path + "/GO";
    // The child notices the hang-up (its input ends), says so, and stays
    // until the second caller has been dealt with.
    const std::string script =
        dir.file("stay.sh", "trap '' HUP; echo ready; cat >/dev/null; : >'" + hung +
                                "'; while [ ! -e '" + go + "' ]; do sleep 0.01; done; exit 9\n");
    Call call("tcp");
    const int port = line::line_listen_port(call.rig->get());
    const int first_fd = call.caller.fd();
    Caller second;
    std::thread other([&] {
        char buf[16];
        ssize_t n = recv(first_fd, buf, sizeof buf, 0);  // the child's first word
        (void)n;
        shutdown(first_fd, SHUT_RDWR);
        for (int i = 0; i < 5000 && access(hung.c_str(), F_OK) != 0; ++i)
            usleep(1000);
        if (second.dial(port)) {
            second.send("hijack\r");
            for (int i = 0; i < 3000 && !second.drain(); ++i)
                usleep(1000);  // the busy notice, then the end of it
        }
        std::ofstream(go) << "";
    });
    EXPECT_EQ(line::line_run_child(call.rig->get(), {"/bin/sh", script}), 9);
    other.join();
    EXPECT_EQ(second.received, line::NetSide::kBusyNotice);
    EXPECT_TRUE(second.closed());
    call.rig->advance(1000);
    EXPECT_EQ(call.rig->dte, "\r\nNO CARRIER\r\n");  // and nothing of the second caller
    EXPECT_FALSE(call.dcd());
}

// While the child runs the line keeps the machine's time: a busy caller who
// stays on is let go when the machine's clock passes its linger time, and not
// before (the line takes no time steps of its own).
TEST(LineLend, BusyCallerIsLetGoOnTheMachinesClock) {
    TempDir dir;
    std::string script = dir.file("echo.sh", kEchoScript);
    Call call("tcp");
    int port = line::line_listen_port(call.rig->get());
    int first_fd = call.caller.fd();
    std::atomic<int64_t> machine_ms{call.rig->now_ms};
    bool gone_early = false;
    bool gone_late = false;
    // Sends to the second connection until the host has closed it (a reset),
    // for at most `ms` of real time.
    auto closed_within = [](int fd, int ms) {
        for (int i = 0; i < ms / 5; ++i) {
            char buf[64];
            if (::send(fd, "x", 1, MSG_NOSIGNAL) < 0 ||
                (recv(fd, buf, sizeof buf, 0) < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
                return true;
            usleep(5000);
        }
        return false;
    };
    std::thread other([&] {
        Caller second;
        if (second.dial(port)) {
            for (int i = 0; i < 2000 && !second.drain(); ++i)
                usleep(1000);  // the busy notice, then the end of it
            gone_early = closed_within(second.fd(), 300);
            machine_ms += line::NetSide::kLingerMs + 100;
            gone_late = closed_within(second.fd(), 1000);
        }
        ::send(first_fd, "go\n", 3, MSG_NOSIGNAL);
    });
    pc::ChildOptions options;
    options.clock = [&] { return machine_ms.load(); };
    EXPECT_EQ(line::line_run_child(call.rig->get(), {"/bin/sh", script}, options), 3);
    other.join();
    EXPECT_FALSE(gone_early);
    EXPECT_TRUE(gone_late);
}

TEST(LineLend, ChildHasATerminalAndAnInteractiveShellWorks) {
    Call call("tcp");
    call.caller.send("echo hi-$((6*7))\nexit 4\n");
    EXPECT_EQ(line::line_run_child(call.rig->get(), {"/bin/sh", "-i"}), 4);
    ASSERT_TRUE(
        call.rig->until([&] { return call.caller.received.find("hi-42") != std::string::npos; }));
    call.caller.received.clear();
    // Standard input is the terminal; without one the child has a plain stream.
    EXPECT_EQ(line::line_run_child(call.rig->get(), {"/bin/sh", "-c", "test -t 0"}), 0);
    pc::ChildOptions plain;
    plain.terminal = false;
    EXPECT_EQ(line::line_run_child(call.rig->get(), {"/bin/sh", "-c", "test -t 0"}, plain), 1);
    EXPECT_EQ(line::line_run_child(call.rig->get(), {"/bin/sh", "-c", "printf x"}, plain), 0);
    ASSERT_TRUE(call.rig->until([&] { return call.caller.received == "x"; }));
    EXPECT_TRUE(call.dcd());
}

TEST(LineLend, ReportsWhatCouldNotRun) {
    std::string error;
    auto line = line::make_line("tcp:0", &error);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line::line_run_child(line.get(), {"/nonexistent/program"}), 127);
    EXPECT_EQ(line::line_run_child(line.get(), {"/bin/sh", "-c", "kill -TERM $$"}), 128 + SIGTERM);
    EXPECT_EQ(line::line_run_child(line.get(), {}), -1);
    EXPECT_EQ(line::line_run_child(nullptr, {"/bin/true"}), -1);
    // With nobody on the line the child still runs; its output goes nowhere.
    EXPECT_EQ(line::line_run_child(line.get(), {"/bin/sh", "-c", "echo lost; exit 5"}), 5);
}

TEST(LineLend, SerialChildUsesThePortItself) {
    TempDir dir;
    std::string script = dir.file("echo.sh", kEchoScript);
    int master = -1;
    int slave = -1;
    char name[128] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    std::string error;
    auto line = line::make_line(std::string("serial:") + name, &error);
    ASSERT_NE(line, nullptr) << error;
    line->set_rate(19200);
    line->service(1);
    line->write('>');
    ASSERT_EQ(::write(master, "abc\n", 4), 4);
    EXPECT_EQ(line::line_run_child(line.get(), {"/bin/sh", script}), 3);
    std::string far;
    char buf[256];
    fcntl(master, F_SETFL, O_NONBLOCK);
    for (int i = 0; i < 2000 && far.size() < 9; ++i) {
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0)
            far.append(buf, static_cast<size_t>(n));
        else
            usleep(1000);
    }
    EXPECT_EQ(far, ">got:abc\n");  // what the UART queued went out first
    termios t{};
    tcgetattr(slave, &t);
    EXPECT_EQ(cfgetospeed(&t), B19200);  // line settings back as the UART had them
    close(master);
    close(slave);
}

// A caller's shell on a serial line gets the port set as a serial terminal
// for the run; the raw line comes back afterwards.
TEST(LineLend, SerialShellGetsThePortAsATerminal) {
    int master = -1;
    int slave = -1;
    char name[128] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    std::string error;
    auto line = line::make_line(std::string("serial:") + name, &error);
    ASSERT_NE(line, nullptr) << error;
    line->service(1);
    pc::ChildOptions shell;
    shell.shell = true;
    EXPECT_EQ(line::line_run_child(line.get(), {"/bin/sh", "-c", "stty -a; echo ."}, shell), 0);
    std::string far;
    char buf[4096];
    fcntl(master, F_SETFL, O_NONBLOCK);
    for (int i = 0; i < 2000 && far.find(".\r\n") == std::string::npos; ++i) {
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0)
            far.append(buf, static_cast<size_t>(n));
        else
            usleep(1000);
    }
    for (const char* setting : {"erase = ^?", " icrnl", "\nopost", " onlcr", " icanon", " echo "})
        EXPECT_NE(far.find(setting), std::string::npos) << setting << " in " << far;
    termios t{};
    tcgetattr(slave, &t);
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    close(master);
    close(slave);
}

// Runs `argv` as the caller: its standard input and output are the caller's
// socket, in `dir`.
pid_t run_caller(int fd, const std::string& dir, const std::vector<const char*>& argv) {
    std::vector<char*> args;
    for (const char* a : argv)
        args.push_back(const_cast<char*>(a));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fd, 0);
        dup2(fd, 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// lrzsz on both ends, one as the child the line is lent to, one as the caller.
TEST(LineLend, ZmodemBothWaysThroughTheLine) {
    if (access("/usr/bin/sz", X_OK) != 0 || access("/usr/bin/rz", X_OK) != 0)
        GTEST_SKIP() << "lrzsz not installed";
    std::string data;
    for (int i = 0; i < 100000; ++i)
        data.push_back(static_cast<char>((i * 31) ^ (i >> 8)));
    for (bool download : {true, false}) {
        TempDir host_dir;
        TempDir caller_dir;
        Call call("tcp");
        pc::ChildOptions options;
        options.stderr_to_line = false;
        options.cwd = host_dir.path;
        int status = -1;
        pid_t peer = -1;
        if (download) {
            host_dir.file("DATA.BIN", data);
            peer = run_caller(call.caller.fd(), caller_dir.path, {"rz", "-q", "-b"});
            status = line::line_run_child(call.rig->get(), {"sz", "-q", "-b", "DATA.BIN"}, options);
        } else {
            caller_dir.file("DATA.BIN", data);
            peer = run_caller(call.caller.fd(), caller_dir.path, {"sz", "-q", "-b", "DATA.BIN"});
            status = line::line_run_child(call.rig->get(), {"rz", "-q", "-b"}, options);
        }
        int peer_status = 0;
        waitpid(peer, &peer_status, 0);
        EXPECT_EQ(status, 0) << download;
        EXPECT_TRUE(WIFEXITED(peer_status) && WEXITSTATUS(peer_status) == 0) << download;
        std::string got = slurp((download ? caller_dir : host_dir).path + "/DATA.BIN");
        EXPECT_TRUE(got == data) << download << ": " << got.size() << " bytes";
        EXPECT_TRUE(call.dcd());
    }
}

}  // namespace
