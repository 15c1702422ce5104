// Batch files on the caller's line: the script runs under /bin/sh with its
// arguments as an argument vector (a name with blanks, quotes or $(...)
// stays one harmless argument), in the DOS current directory, with the
// line of the port the program has open as its standard input and output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "files/batch_caller.h"
#include "platform/dos.h"
#include "platform/dos/sandbox.h"
#include "platform/line/factory.h"
#include "platform/ports.h"
#include "support/line_peer.h"
#include "support/temp_drive.h"
#include "support/test_machine.h"

namespace {

using linetest::Caller;

// COM1 of a test machine with the virtual modem on raw TCP, the program's
// port lines up and a caller connected and answered.
struct LineCall {
    LineCall() : drive(tm.machine(), "C") {
        std::string error;
        auto made = line::make_line("tcp:0", &error);
        EXPECT_TRUE(made) << error;
        line = made.get();
        tm.uart(1).attach(std::move(made));
        outportb(0x3FC, 0x0B);
        EXPECT_TRUE(caller.dial(line::line_listen_port(line)));
        EXPECT_TRUE(tm.run_until([&] { return (line->status() & pc::kLineRI) != 0; }, 20000));
        for (char c : std::string("ATA\r"))
            line->write(static_cast<uint8_t>(c));
        EXPECT_TRUE(tm.run_until([&] { return (line->status() & pc::kLineDCD) != 0; }, 20000));
        tm.run_until([] { return false; }, 200);
        caller.drain();
        caller.received.clear();
    }
    kvtest::TestMachine tm;
    kvtest::TempDrive drive;
    pc::Line* line = nullptr;
    Caller caller;
};

TEST(DosBatch, RunsOnTheLineWithItsArgumentsWhole) {
    LineCall call;
    kvtest::TestMachine& tm = call.tm;
    kvtest::TempDrive& drive = call.drive;
    Caller& caller = call.caller;
    drive.make_dir("C/FILES");
    drive.put("C/ECHO.BAT", "printf '<%s>' \"$@\"; printf '%s' \"$(basename \"$(pwd)\")\"\n");
    ASSERT_EQ(dos_chdir("C:\\FILES"), 0);

    const char* argv[] = {"C:\\ECHO.BAT", "1", "9600", "A B;$(touch X)`id`'\"", nullptr};
    EXPECT_EQ(dos_run_batch(argv, 0), 0);
    for (int i = 0; i < 200 && caller.received.find("FILES") == std::string::npos; ++i) {
        tm.run_until([] { return false; }, 10);
        caller.drain();
    }
    EXPECT_EQ(caller.received, "<1><9600><A B;$(touch X)`id`'\">FILES");
    EXPECT_FALSE(std::filesystem::exists(drive.host("C/FILES/X")));
    EXPECT_EQ(dos_system("CTTY CON", 0), 0);
    EXPECT_EQ(dos_system("NOSUCH.BAT 1 2", 0), -1);
    EXPECT_EQ(dos_system("NOTABATCH.TXT", 0), -1);
}

TEST(DosBatch, WhatTheUartStillHoldsReachesTheCallerBeforeTheChildsOutput) {
    LineCall call;
    call.drive.put("C/SAY.BAT", "printf 'C'\n");
    // 300 bit/s; A in the shift register, B in the holding register, as a
    // port drain leaves them.
    outportb(0x3FB, 0x83);
    outportb(0x3F8, 0x80);
    outportb(0x3F9, 0x01);
    outportb(0x3FB, 0x03);
    outportb(0x3F8, 'A');
    outportb(0x3F8, 'B');
    const char* argv[] = {"C:\\SAY.BAT", nullptr};
    EXPECT_EQ(dos_run_batch(argv, 0), 0);
    for (int i = 0; i < 200 && call.caller.received.size() < 3; ++i) {
        call.tm.run_until([] { return false; }, 10);
        call.caller.drain();
    }
    EXPECT_EQ(call.caller.received, "ABC");
}

// The demo's ZModem batch files with lrzsz at the caller's end.
std::string demo_file(const std::string& name) {
    std::ifstream in(std::string(KV_SOURCE_DIR) + "/examples/demo/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The start of ZModem's hex headers: the sender's ZRQINIT, the receiver's ZRINIT.
constexpr const char* kZrqinit =
    "**\x18"
    "B00";
constexpr const char* kZrinit =
    "**\x18"
    "B01";

// Reads fd until `mark` has gone by; false when it has not within 30 s.
// Only plain system calls, as it runs between fork and exec.
bool await_mark(int fd, const char* mark) {
    const size_t len = strlen(mark);
    size_t matched = 0;
    for (int waits = 0; waits < 300;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) {
            ++waits;
            continue;
        }
        char c = 0;
        if (read(fd, &c, 1) != 1)
            return false;
        matched = c == mark[matched] ? matched + 1 : (c == mark[0] ? 1 : 0);
        if (matched == len)
            return true;
    }
    return false;
}

// Starts args in dir with fd as standard input and output; with `after`,
// only once that text has come in on fd.
pid_t spawn_on(int fd, const std::string& dir, std::vector<std::string> args,
               const char* after = nullptr) {
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fd, 0);
        dup2(fd, 1);
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 2);
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        if (after != nullptr && !await_mark(0, after))
            _exit(125);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

int wait_for(pid_t pid) {
    for (int i = 0; i < 600; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        usleep(50000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

TEST(DosBatch, DemoZmodemBatchFilesBothWays) {
    LineCall call;
    const std::string zdown = demo_file("ZDOWN.BAT");
    const std::string zup = demo_file("ZUP.BAT");
    ASSERT_NE(zdown.find("sz"), std::string::npos);
    call.drive.put("C/ZDOWN.BAT", zdown);
    call.drive.put("C/ZUP.BAT", zup);
    call.drive.make_dir("far");
    std::string data(20000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 7919) >> 3);
    call.drive.put("C/FILES/DATA.BIN", data);
    ASSERT_EQ(dos_chdir("C:\\FILES"), 0);

    // Each end starts once the other is listening, on the other's opening
    // header. A receiver already running sends ZRINIT unasked and again in
    // answer to the sender's ZRQINIT; the sender then goes through the whole
    // session twice, and the receiver's second ZFIN reaches the host after
    // its sz has ended: the next program on the line reads it as its own.
    // Download: sz in ZDOWN.BAT, rz at the caller's end once sz's ZRQINIT came.
    pid_t far =
        spawn_on(call.caller.fd(), call.drive.host("far"), {"rz", "-b", "-y", "-q"}, kZrqinit);
    const char* down[] = {"C:\\ZDOWN.BAT", "1", "9600", "DATA.BIN", nullptr};
    EXPECT_EQ(dos_run_batch(down, 0), 0);
    EXPECT_EQ(wait_for(far), 0);
    EXPECT_EQ(call.drive.get("far/DATA.BIN"), data);

    // A name that begins with "-" is a name, not an option of sz.
    call.drive.put("C/FILES/-C", "a dash\n");
    far = spawn_on(call.caller.fd(), call.drive.host("far"), {"rz", "-b", "-y", "-q"}, kZrqinit);
    const char* dash[] = {"C:\\ZDOWN.BAT", "1", "9600", "-C", nullptr};
    EXPECT_EQ(dos_run_batch(dash, 0), 0);
    EXPECT_EQ(wait_for(far), 0);
    EXPECT_EQ(call.drive.get("far/-C"), "a dash\n");

    // Upload: sz at the caller's end, rz in ZUP.BAT, stored under the caller's name.
    call.drive.put("far/OUT.BIN", data.substr(0, 12345));
    // The caller's sz once rz's ZRINIT came: rz clears what is waiting on its
    // line when it starts, and answers sz's ZRQINIT with another ZRINIT.
    far =
        spawn_on(call.caller.fd(), call.drive.host("far"), {"sz", "-b", "-q", "OUT.BIN"}, kZrinit);
    const char* up[] = {"C:\\ZUP.BAT", "1", "9600", "NEW.BIN", nullptr};
    EXPECT_EQ(dos_run_batch(up, 0), 0);
    EXPECT_EQ(wait_for(far), 0);
    EXPECT_EQ(call.drive.get("C/FILES/NEW.BIN"), data.substr(0, 12345));
}

}  // namespace

namespace {

// The demo's KVREMOTE.BAT: a restricted shell on the line that runs what
// the caller types and refuses what the operator did not allow.
TEST(DosBatch, DemoRemoteShellTakesCommandsFromTheLine) {
    LineCall call;
    call.drive.make_dir("C/FILES");
    call.drive.put("C/FILES/KVREMOTE.BAT", demo_file("KVREMOTE.BAT"));
    call.drive.put("C/FILES/NOTES.TXT", "a note\n");
    ASSERT_EQ(dos_chdir("C:\\FILES"), 0);
    call.caller.send("ls\ncat NOTES.TXT\ncd /\nexit\n");
    EXPECT_GE(dos_system("KVREMOTE.BAT 1 9600", kBatchShell),
              0);  // the shell ran; its status is its own
    EXPECT_EQ(dos_system("CTTY CON", 0), 0);
    for (int i = 0; i < 100 && call.caller.received.find("restricted") == std::string::npos; ++i) {
        call.tm.run_until([] { return false; }, 10);
        call.caller.drain();
    }
    const std::string& seen = call.caller.received;
    EXPECT_NE(seen.find("Remote shell on COM1 at 9600 bit/s."), std::string::npos) << seen;
    EXPECT_NE(seen.find("KVREMOTE.BAT"), std::string::npos);
    EXPECT_NE(seen.find("a note"), std::string::npos);
    EXPECT_NE(seen.find("cd: restricted"), std::string::npos);
}

}  // namespace

namespace {

// What the caller has received once `mark` came (at most 2 s of the line).
std::string received_until(LineCall& call, const std::string& mark) {
    for (int i = 0; i < 200 && call.caller.received.find(mark) == std::string::npos; ++i) {
        call.tm.run_until([] { return false; }, 10);
        call.caller.drain();
    }
    return call.caller.received;
}

// The caller's shell runs on a terminal as a serial one is: what is typed
// is echoed, Backspace and DEL erase, CR (or CR LF) ends a line, and lines
// go out with CR LF.
TEST(DosBatch, TheCallersShellHasASerialTerminal) {
    LineCall call;
    call.drive.put("C/ASK.BAT", "read a; read b; printf '<%s|%s>\\n' \"$a\" \"$b\"\n");
    call.caller.send(
        "abX\bc\r\nde\x7f\x7f"
        "f\r");
    const char* argv[] = {"C:\\ASK.BAT", nullptr};
    EXPECT_EQ(dos_run_batch(argv, kBatchShell), 0);
    EXPECT_EQ(received_until(call, ">\r\n"), "abX\b \bc\r\nde\b \b\b \bf\r\n<abc|f>\r\n");
}

// Below the operator's level the programs neither read the host's own
// files of the home directory nor change its batch files or the running
// one; at the operator's level they may.
TEST(DosBatch, TheHostsOwnFilesAreKeptFromACallerBelowTheOperatorsLevel) {
    const struct {
        int flags;
        const char* seen;
        const char* batch_after;
    } cases[] = {
        {0, "S.", "old\n"},
        {kBatchTrusted, "secret\nmail\nWRNS.", "old\nx\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        LineCall call;
        std::string error;
        ASSERT_EQ(call.drive.dos().start_in(call.drive.host("C"), &error), 0) << error;
        call.drive.put("C/KORVANEL.CFG", "secret\n");
        call.drive.put("C/PUBLIC.KV", "mail\n");
        call.drive.put("C/ZDOWN.BAT", "old\n");
        call.drive.put("C/FILES/RUN.BAT",
                       "cat ../KORVANEL.CFG ../PUBLIC.KV 2>/dev/null\n"
                       "echo x 2>/dev/null >>../ZDOWN.BAT && printf W\n"
                       "echo \"#\" 2>/dev/null >>RUN.BAT && printf R\n"
                       "(: >../NEW.KV) 2>/dev/null && printf N\n"
                       "(: >SUB.TXT) 2>/dev/null && printf S\n"
                       "printf .\n");
        ASSERT_EQ(dos_chdir("C:\\FILES"), 0);
        dos_set_home_guard(host_file_guard);
        const char* argv[] = {"C:\\FILES\\RUN.BAT", nullptr};
        EXPECT_EQ(dos_run_batch(argv, c.flags), 0);
        dos_set_home_guard(nullptr);
        EXPECT_EQ(received_until(call, "."), c.seen);
        EXPECT_EQ(call.drive.get("C/ZDOWN.BAT"), c.batch_after);
        // Below the operator's level nothing new appears in the home directory.
        EXPECT_EQ(std::filesystem::exists(call.drive.host("C/NEW.KV")), c.flags != 0);
    }
}

// The programs' HOME is never inside a drive.
TEST(DosBatch, TheProgramsHomeLiesOutsideEveryDrive) {
    EXPECT_EQ(dos::sandbox_home({"/srv/site", "/tmp/x"}), "/home/caller");
    EXPECT_EQ(dos::sandbox_home({"/srv/site", "/home"}), "/run/caller");
    EXPECT_EQ(dos::sandbox_home({"/"}), "");
}

}  // namespace
