// The timed event and the call log across whole runs: the host ending at its
// minute, a record left by a crash merged without loss, many calls in a row.
#include <dirent.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <string>

#include "calllog/call_event.h"
#include "config/tables.h"
#include "support/host_sim.h"
#include "support/stderr_capture.h"

namespace {

using kvtest::HostSim;
using kvtest::log_shape;

const std::string kFirstName = "    Enter First Name : ";
// The G at the menu and the N for the question it raises go out in one send, so a script needs no
// expect between them.
const std::string kGoodbye = "G\rN\r";
// Monday 2026-01-05, 12:00:00 UTC and 23:59:00 UTC.
constexpr int64_t kNoon = pc::VirtualClock::kDefaultStartMs;
// 11 * 60 + 59 = 719 minutes after noon is 23:59:00, which leaves one minute before the date
// changes.
constexpr int64_t kBeforeMidnight = kNoon + (11 * 60 + 59) * 60 * 1000LL;
constexpr int64_t kBudgetMs = 20 * 60 * 1000;

// The extra text goes at the end, so each added setting must bring its own line end. The base
// configuration has to contain RINGBACK:N exactly: if find fails, replace throws
// std::out_of_range.
std::string cfg_with(const std::string& extra, bool ringback = false) {
    std::string cfg = kvtest::kSimConfig;
    if (ringback)
        cfg.replace(cfg.find("RINGBACK:N"), 10, "RINGBACK:Y");
    return cfg + extra;
}

// A caller who logs on and stays `menu_ms` at the menu before G.
void long_call(HostSim& sim, int64_t menu_ms) {
    // These calls only queue the script, which plays once the test calls run(). With 70000 ms at
    // the menu, a call begun just after 12:00 is still going when 12:01 comes.
    sim.after_init();
    sim.ring();
    sim.line.expect(kFirstName)
        .send("mary jones secret\r")
        .expect("Select : ")
        .wait(menu_ms)
        .send(kGoodbye);
}

TEST(Event, TheHostEndsAtItsMinute) {
    const struct {
        const char* name;
        std::string cfg;
        int64_t start_ms;
        std::function<void(HostSim&)> script;
        bool call_logged;
    } cases[] = {
        {"started during the minute", cfg_with("EVENT:1200\n"), kNoon, [](HostSim&) {}, false},
        {"the minute passes during a call", cfg_with("EVENT:1201\n"), kNoon,
         [](HostSim& sim) { long_call(sim, 70000); }, true},
        {"a call across midnight", cfg_with("EVENT:0000\n"), kBeforeMidnight,
         [](HostSim& sim) { long_call(sim, 90000); }, true},
        {"the minute passes in a ringback wait", cfg_with("EVENT:1201\n", true), kNoon,
         [](HostSim& sim) { sim.after_init().wait(27000).send("\r\nRING\r\n"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostSim sim(c.cfg, c.start_ms);
        c.script(sim);
        ASSERT_TRUE(sim.run(kBudgetMs));  // no ESC: the event ends the host
        EXPECT_EQ(sim.result, 0);
        // A log is expected just in the cases where a caller logged on; a host that ends without a
        // call must not create one.
        EXPECT_EQ(sim.exists("KORVANEL.LOG"), c.call_logged);
    }
}

TEST(Event, DueSinceTheCallBeganAcrossMidnight) {
    // Call at 23:50, now 00:10.
    HostSim sim("", kNoon + (11 * 60 + 50) * 60 * 1000LL);
    // The call's start has to be captured before the clock moves: it stays at 23:50 while the 20
    // minutes bring the present to 00:10 on the next day.
    capture_call_time();
    sim.tm.clock().advance(20 * 60 * 1000);
    host_config.event_hour = 0;
    // The window from 23:50 to 00:10 wraps around midnight, so plain comparison of minutes would
    // fail. 23:55 and 00:05 lie inside it, 00:15 is still to come, 23:49 is one minute too early,
    // and the hour -2 is never due.
    const struct {
        int16_t hour, minute;
        int16_t due;
    } cases[] = {{23, 55, 1}, {0, 5, 1}, {0, 15, 0}, {23, 49, 0}, {-2, 0, 0}};
    for (const auto& c : cases) {
        host_config.event_hour = c.hour;
        host_config.event_minute = c.minute;
        EXPECT_EQ(event_due(kEventSinceCallBegan), c.due) << c.hour << ":" << c.minute;
        EXPECT_EQ(event_due(kEventExactMinute), c.hour == 0 && c.minute == 10 ? 1 : 0);
    }
    host_config.event_hour = 0;
    host_config.event_minute = 10;
    EXPECT_EQ(event_due(kEventExactMinute), 1);
    // The event minute still matches the clock here, yet an argument of 7 must report nothing due.
    EXPECT_EQ(event_due(7), 0);
}

TEST(CallLog, ARecordLeftByACrashIsMergedAtStartWithoutLoss) {
    std::string old_log = "\r\nANN LEE on at 2400 on Sun Jan 04 10:00:00 2026\r\n";
    // The explicit length of 34 keeps the text after the NUL; without it the string would end
    // there. The Ctrl-Z checks that the merge does not take it for the end of the file.
    old_log += std::string("with a NUL \0 and a Ctrl-Z \x1a inside", 34);
    old_log += std::string(3 * 1024 * 1024, 'x') + "and no final line end";
    const std::string record = "\r\nBOB RAY on at 9600 on Mon Jan 05 11:00:00 2026\r\n";
    // The leftover record must be merged even when logging is switched off.
    for (const char* log_setting : {"LOG:Y", "LOG:N"}) {
        SCOPED_TRACE(log_setting);
        std::string cfg = kvtest::kSimConfig;
        cfg.replace(cfg.find("LOG:Y"), 5, log_setting);
        HostSim sim(cfg);
        sim.put("KORVANEL.LOG", old_log);
        sim.put("KORVANEL.TMP", record);
        // A stale partial merge must be neither added to the log nor left behind.
        sim.put("KORVANEL.NEW", "half a merge from an earlier crash");
        sim.line.wait(3000);
        sim.escape();
        ASSERT_TRUE(sim.run());
        // The newest record comes first and the old bytes follow unchanged, with no line end
        // added. EXPECT_TRUE on the comparison keeps a failure from printing megabytes of text.
        EXPECT_TRUE(sim.log() == record + old_log);
        EXPECT_FALSE(sim.exists("KORVANEL.TMP"));
        EXPECT_FALSE(sim.exists("KORVANEL.NEW"));
    }
}

TEST(CallLog, ARecordLeftByACrashGoesInBeforeTheNextCallsOwn) {
    HostSim sim;
    // This record is merged at start-up, which frees the name for the second leftover that the
    // script puts there later.
    sim.put("KORVANEL.TMP", "\r\nBOB RAY on at 9600 on Mon Jan 05 11:00:00 2026\r\n");
    // The record appears only after start-up, as a crash during this run would leave it.
    sim.after_init().then([&](auto&) { sim.put("KORVANEL.TMP", "\r\nCUT OFF\r\n"); });
    sim.ring();
    sim.line.expect(kFirstName).send("mary jones secret\r").expect("Select : ").send(kGoodbye);
    sim.line.expect("AT\r").wait(3000);
    sim.escape();
    ASSERT_TRUE(sim.run());
    // Newest first: the call's own record stands above CUT OFF, so the leftover was merged before
    // the call's record went in.
    EXPECT_EQ(log_shape(sim.log()),
              "\r\nMARY JONES on at 2400 on <T>\r\n\tOff normally on <T>\r\n"
              "\r\nCUT OFF\r\n"
              "\r\nBOB RAY on at 9600 on <T>\r\n");
}

// On a full disk the calls go on without their records, and the journal
// says so once for each call.
TEST(CallLog, ARecordThatCannotBeWrittenIsToldOncePerCall) {
    HostSim sim;
    for (int call = 0; call < 2; ++call) {
        // The first round waits for the modem's set-up command, the second for the AT that comes
        // once the previous call is over.
        sim.line.expect(call == 0 ? "AT&F&C1&D2\r" : "AT\r").wait(3000);
        sim.ring();
        sim.line.expect(kFirstName)
            .send("mary jones secret\r")
            .expect("Select : ")
            .send("V\r")
            .expect("Select : ")
            .send(kGoodbye);
    }
    sim.line.expect("AT\r").wait(3000);
    sim.escape();
    kvtest::StderrCapture journal;
    kvtest::FileSizeLimit full(0);
    // The result is kept instead of asserted at once, so that the limit is lifted and the captured
    // text taken before a failed check can leave the test.
    const bool ran = sim.run(kBudgetMs);
    full.lift();
    const std::string said = journal.take();
    ASSERT_TRUE(ran) << sim.modem.caller_view();
    EXPECT_EQ(sim.result, 0);
    EXPECT_EQ(sim.file("KORVANEL.TMP"), "");
    const std::string line = "korvanel: the call record C:\\KORVANEL.TMP cannot be written";
    size_t lines = 0;
    for (size_t at = said.find(line); at != std::string::npos; at = said.find(line, at + 1))
        ++lines;
    EXPECT_EQ(lines, 2u) << said;
    // Beside them only the journal's line for each call's end.
    const std::string ended = "korvanel: call ended: ";
    size_t endings = 0;
    for (size_t at = said.find(ended); at != std::string::npos; at = said.find(ended, at + 1))
        ++endings;
    EXPECT_EQ(endings, 2u) << said;
    // Two complaints and two call endings make four lines; any further message in the journal
    // fails here.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 4) << said;
}

int open_descriptors() {
    // The count includes the "." and ".." entries and the descriptor opendir itself uses, so it is
    // useful only for comparing one call with another.
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr)
        return -1;
    while (readdir(d) != nullptr)
        ++n;
    closedir(d);
    return n;
}

// The heap the simulation's own records hold: transcripts, the screen text.
int64_t heap_in_use() {
    const struct mallinfo2 m = mallinfo2();
    // glibc counts large blocks it maps separately in hblkhd and not in uordblks, so both are
    // needed.
    return static_cast<int64_t>(m.uordblks + m.hblkhd);
}

int64_t recorded_bytes(HostSim& sim) {
    // Capacity is used rather than size because a growing container holds its whole reserve on the
    // heap.
    return static_cast<int64_t>(
        sim.line.transcript().capacity() * sizeof(kvtest::ScriptedLine::Byte) +
        sim.line.from_uart().capacity() + sim.line.to_uart().capacity() +
        sim.modem.caller_view().capacity() + sim.echoed.capacity() + sim.journal.capacity() +
        sim.modem.commands().capacity() * sizeof(kvtest::SimModem::Command));
}

TEST(CallLog, TwoHundredCallsInARowGrowOnlyTheLog) {
    HostSim sim;
    const int calls = 200;
    int fds_after_first = -1;
    int64_t heap_after_first = 0;
    sim.after_init();
    for (int i = 0; i < calls; ++i) {
        sim.ring();
        sim.line.expect(kFirstName).send("mary jones secret\r").expect("Select : ").send(kGoodbye);
        sim.line.expect("AT\r").wait(4000);
        // The baseline is taken after the first call, not before it, so that one-time allocations
        // and files opened on first use do not count as growth.
        if (i == 0) {
            sim.line.then([&](auto&) {
                fds_after_first = open_descriptors();
                heap_after_first = heap_in_use() - recorded_bytes(sim);
            });
        }
    }
    // Queued after the last call and before the escape, this measures the host while it is still
    // running and idle, as the baseline did.
    sim.line.then([&](auto&) {
        EXPECT_EQ(open_descriptors(), fds_after_first);
        // Only what the test itself records grows.
        EXPECT_LT(heap_in_use() - recorded_bytes(sim), heap_after_first + 64 * 1024);
    });
    sim.escape();
    ASSERT_TRUE(sim.run(24LL * 3600 * 1000));
    const std::string record = "\r\nMARY JONES on at 2400 on <T>\r\n\tOff normally on <T>\r\n";
    std::string expected;
    for (int i = 0; i < calls; ++i)
        expected += record;
    // With the times masked as <T> every call leaves the same text, so the log must be exactly 200
    // copies: a lost, doubled or damaged record shows.
    EXPECT_TRUE(log_shape(sim.log()) == expected);
    EXPECT_FALSE(sim.exists("KORVANEL.TMP"));
}

}  // namespace
