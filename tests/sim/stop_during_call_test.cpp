// A stop signal during a call, on the virtual clock: the call ends along the
// path of a lost one, its record says "Off abnormally", and the host is done
// with it well inside the grace time the machine gives. Each run is in a
// child process, where the signal it raises stays.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/process_end.h"
#include "platform/build_machine.h"
#include "support/host_sim.h"

namespace {

using kvtest::HostSim;
using kvtest::log_shape;

const std::string kFirstName = "    Enter First Name : ";
const std::string kSelect = "Select : ";
const std::string kAbnormal = "\r\nMARY JONES on at 2400 on <T>\r\n\tOff abnormally on <T>\r\n";

// What a run in the child saw, at its end.
struct StopRun {
    int status = -1;          // the child's exit status
    long long end_ms = -1;    // from the signal to the end of the process
    bool record_left = true;  // KORVANEL.TMP still there
    bool goodbye = false;     // the caller was asked the goodbye question
    std::string log;          // its shape
};

// The script of a run: its steps up to the point where `stop` adds the
// signal.
using StopSteps = std::function<void(kvtest::ScriptedLine&)>;
using StopScript = std::function<void(HostSim&, const StopSteps& stop)>;

// Runs `script` on a fresh HostSim of `cfg` in a child process that ends as
// the program does, by the machine's own watch for the request: when the
// host is done with the call, or at the grace time. Every DTR drop after the
// signal reports the state; the last report, at the end, is the result.
StopRun run_stopped(const std::string& cfg, const StopScript& script) {
    int report[2];
    EXPECT_EQ(pipe(report), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        HostSim sim(cfg);
        int64_t stop_ms = -1;
        const std::string drive = sim.drive.host("");
        auto modem_control = sim.line.on_control;
        sim.line.on_control = [&, modem_control](kvtest::ScriptedLine& l, bool dtr, bool rts) {
            if (modem_control)
                modem_control(l, dtr, rts);
            if (dtr || stop_ms < 0)
                return;
            const bool asked =
                sim.modem.caller_view().find("eturn to Korvanel?") != std::string::npos;
            const std::string out = std::to_string(sim.tm.now_ms() - stop_ms) + " " +
                                    std::to_string(sim.exists("KORVANEL.TMP")) + " " +
                                    std::to_string(asked) + " " + drive + "\n" +
                                    log_shape(sim.log()) + '\0';
            ssize_t ignored = ::write(report[1], out.data(), out.size());
            (void)ignored;
        };
        platform::stop_watch_attach(sim.tm.machine());
        script(sim, [&](kvtest::ScriptedLine& line) {
            line.then([&](kvtest::ScriptedLine&) {
                stop_ms = sim.tm.now_ms();
                raise(SIGTERM);
            });
        });
        sim.run();
        _exit(99);  // the host ended by itself: the watch did not end it
    }
    close(report[1]);
    std::string said;
    char buf[512];
    ssize_t n;
    while ((n = ::read(report[0], buf, sizeof buf)) > 0)
        said.append(buf, static_cast<size_t>(n));
    close(report[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    StopRun r;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    // The last report: "<ms> <record left> <goodbye> <drive>\n<log>\0".
    if (said.size() < 2)
        return r;
    const size_t from = said.rfind('\0', said.size() - 2);
    const std::string last = said.substr(from == std::string::npos ? 0 : from + 1);
    int left = 1;
    int asked = 0;
    char drive[512] = {};
    if (std::sscanf(last.c_str(), "%lld %d %d %511s", &r.end_ms, &left, &asked, drive) == 4) {
        r.record_left = left != 0;
        r.goodbye = asked != 0;
        r.log = last.substr(last.find('\n') + 1);
        r.log.pop_back();  // the NUL
        std::error_code ec;
        std::filesystem::remove_all(drive, ec);
    }
    return r;
}

TEST(StopDuringCall, EveryDialogueEndsTheCallAsALostOneWithinTheGrace) {
    const struct {
        const char* name;
        const char* carrier;  // the site's CARRIER: line
        // Pairs of a text to wait for and the bytes to send; the signal
        // comes once the last text has come (after `linger_ms`).
        std::vector<std::pair<std::string, std::string>> dialogue;
        std::string stop_at;
        std::string log;
        int64_t linger_ms = 0;
    } cases[] = {
        {"menu", "CARRIER:Y\n", {{kFirstName, "mary jones secret\r"}}, kSelect, kAbnormal},
        {"menu, carrier not checked",
         "CARRIER:N\n",
         {{kFirstName, "mary jones secret\r"}},
         kSelect,
         kAbnormal},
        {"press Enter pause",
         "CARRIER:Y\n",
         {{kFirstName, "mary jones secret\r"}, {kSelect, "L\r"}},
         "Press <ENTER> to Continue...",
         kAbnormal},
        {"message text",
         "CARRIER:Y\n",
         {{kFirstName, "mary jones secret\r"}, {kSelect, "E\r"}, {"Select One : ", "U\r"}},
         " 1[",
         kAbnormal},
        {"transfer waiting for the receiver",
         "CARRIER:Y\n",
         {{kFirstName, "mary jones secret\r"},
          {kSelect, "D A.TXT\r"},
          {"Enter a number : ", "1\r"}},
         "1\r\n",
         "\r\nMARY JONES on at 2400 on <T>\r\n\tDownload of A.TXT failed\r\n"
         "\tOff abnormally on <T>\r\n",
         3000},
        {"transfer sending a block",
         "CARRIER:Y\n",
         {{kFirstName, "mary jones secret\r"},
          {kSelect, "D A.TXT\r"},
          {"Enter a number : ", "2\r"},
          {"2\r\n", "C"}},
         "\x02\x01\xFE",  // the first 1K block's header
         "\r\nMARY JONES on at 2400 on <T>\r\n\tDownload of A.TXT failed\r\n"
         "\tOff abnormally on <T>\r\n",
         1000},
        {"operator page",
         "CARRIER:N\n",
         {{kFirstName, "mary jones secret\r"}, {kSelect, "O\r"}},
         "Press any key to cancel.\r\n",
         kAbnormal,
         2500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string cfg = kvtest::kSimConfig;
        cfg.replace(cfg.find("CARRIER:Y\n"), 10, c.carrier);
        StopRun r = run_stopped(cfg, [&](HostSim& sim, const StopSteps& stop) {
            sim.put("FILES/A.TXT", std::string(3000, 'a'));
            sim.after_init();
            sim.ring();
            for (const auto& [wait_for, send] : c.dialogue)
                sim.line.expect(wait_for).send(send);
            stop(sim.line.expect(c.stop_at).wait(c.linger_ms));
        });
        EXPECT_EQ(r.status, base::kExitInterrupted);
        EXPECT_EQ(r.log, c.log);
        EXPECT_FALSE(r.record_left);
        EXPECT_TRUE(r.goodbye);
        // With what is still sent at 2400 bit/s, the modem's last words and
        // the hang-up, the host is done before the grace would end it.
        EXPECT_GE(r.end_ms, 0);
        EXPECT_LT(r.end_ms, base::kStopGraceMs);
    }
}

// The operator's own call ends the same way, without a line to hang up.
TEST(StopDuringCall, ALocalCallEndsAsALostOne) {
    StopRun r = run_stopped(kvtest::kSimConfig, [](HostSim& sim, const StopSteps& stop) {
        stop(sim.after_init().then(HostSim::keys("\rmary jones secret\r")).wait(60000));
    });
    EXPECT_EQ(r.status, base::kExitInterrupted);
    EXPECT_EQ(r.log, "\r\nMARY JONES on locally on <T>\r\n\tOff abnormally on <T>\r\n");
    EXPECT_LT(r.end_ms, base::kStopGraceMs);
}

}  // namespace
