// The end of the process on a stop signal, in a child process that runs a
// machine with a line on COM1: the line's DTR changes and what the program
// saw are written to a pipe the test reads.
#include "platform/base/process_end.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/build_machine.h"
#include "platform/dos.h"
#include "platform/line/lend.h"
#include "platform/pc/pic8259.h"
#include "platform/pc/uart8250.h"

namespace {

// Tells the pipe "D" when DTR rises and "d<ms>" when it drops.
class PipeLine : public pc::Line {
  public:
    PipeLine(int fd, const pc::Clock& clock) : fd_(fd), clock_(clock) {}
    void set_rate(int32_t) override {}
    void set_control(bool dtr, bool) override {
        if (dtr == dtr_)
            return;
        dtr_ = dtr;
        char text[32];
        int n = dtr ? std::snprintf(text, sizeof text, "D")
                    : std::snprintf(text, sizeof text, "d%lld ",
                                    static_cast<long long>(clock_.peek_ms()));
        ssize_t ignored = ::write(fd_, text, static_cast<size_t>(n));
        (void)ignored;
    }
    uint8_t status() const override { return 0; }
    void write(uint8_t) override {}
    bool read(uint8_t*) override { return false; }
    bool service(int64_t) override { return false; }

  private:
    int fd_;
    const pc::Clock& clock_;
    bool dtr_ = false;
};

// kDoesNotWatch never watches for a request; kUnwinds watches and ends by
// itself; kGoesOn watches but runs on; kStopsWatching watches, and when it
// has seen the request it stops watching and runs on.
enum class Program { kDoesNotWatch, kUnwinds, kGoesOn, kStopsWatching };

struct ChildRun {
    int status = -1;
    std::string said;  // what the child wrote to the pipe
};

// Starts a program of the given kind, sends a stop signal once its port is
// open (with `again`, the program gets another right after it saw the first),
// and collects what it said until it ended.
ChildRun run_program(Program kind, int sig, bool again = false) {
    int report[2];
    EXPECT_EQ(pipe(report), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        base::stop_signals_install();
        pc::Machine m(std::make_unique<pc::VirtualClock>());
        pc::install(&m);
        m.com(1).attach(std::make_unique<PipeLine>(report[1], m.clock()));
        platform::stop_watch_attach(m);
        if (kind != Program::kDoesNotWatch)
            dos_break_watch(1);
        m.port_write(0x3F8 + pc::kRegMcr, pc::MCR_DTR | pc::MCR_RTS | pc::MCR_OUT2);
        while (kind == Program::kDoesNotWatch || dos_break_requested() == 0)
            m.cpu_idle();
        char text[32];
        int n =
            std::snprintf(text, sizeof text, "N%lld ", static_cast<long long>(m.clock().peek_ms()));
        ssize_t ignored = ::write(report[1], text, static_cast<size_t>(n));
        (void)ignored;
        if (again)
            raise(sig);
        if (kind == Program::kStopsWatching)
            dos_break_watch(0);
        while (kind == Program::kGoesOn || kind == Program::kStopsWatching)
            m.cpu_idle();
        _exit(base::finish_process(7));
    }
    close(report[1]);
    ChildRun r;
    char c = 0;
    EXPECT_EQ(::read(report[0], &c, 1), 1);  // DTR up: the port is open
    r.said.push_back(c);
    kill(pid, sig);
    char buf[256];
    ssize_t n;
    while ((n = ::read(report[0], buf, sizeof buf)) > 0)
        r.said.append(buf, static_cast<size_t>(n));
    close(report[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return r;
}

long long number_after(const std::string& s, char tag) {
    size_t at = s.find(tag);
    return at == std::string::npos ? -1 : std::stoll(s.substr(at + 1));
}

TEST(ProcessEnd, AProgramThatDoesNotWatchIsEndedWithItsLinesClosed) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        ChildRun r = run_program(Program::kDoesNotWatch, sig);
        EXPECT_EQ(r.status, base::kExitInterrupted);
        EXPECT_EQ(r.said.substr(0, 2), "Dd") << r.said;  // DTR dropped, nothing else ran
    }
}

TEST(ProcessEnd, AProgramThatWatchesUnwindsByItself) {
    ChildRun r = run_program(Program::kUnwinds, SIGTERM);
    EXPECT_EQ(r.status, base::kExitInterrupted);
    EXPECT_EQ(r.said.substr(0, 2), "DN") << r.said;  // it saw the break, then closed
    EXPECT_NE(r.said.find('d'), std::string::npos) << r.said;
}

TEST(ProcessEnd, AProgramThatGoesOnIsEndedAfterTheGraceTime) {
    ChildRun r = run_program(Program::kGoesOn, SIGHUP);
    EXPECT_EQ(r.status, base::kExitInterrupted);
    long long noticed = number_after(r.said, 'N');
    long long dropped = number_after(r.said, 'd');
    ASSERT_GE(noticed, 0) << r.said;
    EXPECT_GE(dropped - noticed, base::kStopGraceMs - 100) << r.said;
    EXPECT_LT(dropped - noticed, base::kStopGraceMs + 1000) << r.said;
}

// Within the grace, on the machine's clock: a second signal, and the end of
// the watch (the program has finished what it had to), each end the
// process at once.
TEST(ProcessEnd, ASecondSignalOrTheEndOfTheWatchEndsAtOnce) {
    const struct {
        Program kind;
        bool again;
    } cases[] = {{Program::kGoesOn, true}, {Program::kStopsWatching, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        ChildRun r = run_program(c.kind, SIGTERM, c.again);
        EXPECT_EQ(r.status, base::kExitInterrupted);
        long long noticed = number_after(r.said, 'N');
        long long dropped = number_after(r.said, 'd');
        ASSERT_GE(noticed, 0) << r.said;
        EXPECT_LT(dropped - noticed, base::kStopGraceMs / 2) << r.said;
    }
}

// A child that has the line (an external protocol, the remote shell) is
// hung up by a stop request instead of holding the host until it ends.
TEST(ProcessEnd, AStopRequestHangsUpAChildThatHasTheLine) {
    pid_t host = fork();
    if (host == 0) {
        base::stop_signals_install();
        int null_fd = open("/dev/null", O_RDWR);
        pc::ChildOptions options;
        pid_t child = line::lend_spawn({"sleep", "30"}, options, null_fd, null_fd, false);
        if (child < 0)
            _exit(2);
        raise(SIGTERM);
        _exit(line::lend_wait(child) == 128 + SIGHUP ? 0 : 1);
    }
    int wstatus = 0;
    waitpid(host, &wstatus, 0);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 0);
}

}  // namespace
