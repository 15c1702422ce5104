// Figures for the emulated serial port on a real clock, with the built-in
// virtual modem behind COM1 (raw TCP on 127.0.0.1):
//  - CPU share and wake-ups per second of a host waiting for a call in a
//    modem_read_response loop (10 s);
//  - the latency of a caller's byte to the program, and back;
//  - the round-trip byte rate caller -> UART -> program -> UART -> caller.
// Prints figures only; nothing is asserted.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_call.h"
#include "bench_util.h"
#include "config/tables.h"
#include "console/modem.h"
#include "platform/line/factory.h"
#include "platform/pc/machine.h"
#include "platform/pc/pic8259.h"
#include "platform/pc/uart8250.h"
#include "platform/ports.h"
#include "serial/com.h"

namespace {

using kvbench::answer_call;
using kvbench::Clock;
using kvbench::cpu_seconds;
using kvbench::dial;
using kvbench::seconds_since;

// Loops because a stream socket may hand over fewer bytes than asked. End of stream and a read
// error both give false, and whatever had arrived by then stays in `buf`.
bool read_exact(int fd, char* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, buf + got, n - got);
        if (r <= 0)
            return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// Takes process-wide counters before and after the loop and reports the differences, so start-up
// cost stays out of the figures.
void idle_figures(pc::Machine& machine) {
    constexpr double kSeconds = 10.0;
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    uint64_t waits = machine.idle_waits();
    auto start = Clock::now();
    while (seconds_since(start) < kSeconds)
        modem_read_response(1000);
    // The loop looks at the clock only between calls, so it can overrun 10 s; the rates divide by
    // the measured time instead of kSeconds.
    double wall = seconds_since(start);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    double cpu = cpu_seconds(after) - cpu_seconds(before);
    long switches = (after.ru_nvcsw - before.ru_nvcsw) + (after.ru_nivcsw - before.ru_nivcsw);
    printf("idle wait (%.1f s, modem_read_response loop, no caller)\n", wall);
    printf("  cpu share          %.3f %% of one core\n", 100.0 * cpu / wall);
    printf("  wake-ups           %.1f /s (context switches), %.1f /s (idle waits)\n",
           static_cast<double>(switches) / wall,
           static_cast<double>(machine.idle_waits() - waits) / wall);
}

// The caller thread sends one byte and blocks until its echo is back, while this thread plays the
// program. With a single byte in flight, `sent_ns` belongs to the byte just read.
void latency_figures(int fd) {
    constexpr int kSamples = 20;
    std::atomic<int64_t> sent_ns{0};
    std::vector<double> one_way_ms;
    std::vector<double> round_ms;
    std::atomic<bool> caller_done{false};
    std::thread caller([&] {
        for (int i = 0; i < kSamples; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));  // host goes idle
            char c = static_cast<char>('a' + i % 26);
            auto t0 = Clock::now();
            // Stored before the write, so the program's side cannot receive the byte and still
            // find the previous stamp.
            sent_ns = t0.time_since_epoch().count();
            if (write(fd, &c, 1) != 1)
                return;
            char back = 0;
            if (!read_exact(fd, &back, 1))
                return;
            round_ms.push_back(seconds_since(t0) * 1000.0);
        }
        caller_done = true;
    });
    for (int i = 0; i < kSamples; ++i) {
        int16_t c = com_read_timed(5000);
        if (c < 0)
            break;
        double ms = static_cast<double>(Clock::now().time_since_epoch().count() - sent_ns) / 1e6;
        one_way_ms.push_back(ms);
        com_put_wait(static_cast<uint8_t>(c));
    }
    // The echo leaves only while the machine is serviced.
    auto wait_start = Clock::now();
    while (!caller_done && seconds_since(wait_start) < 10)
        cpu_idle();
    // The caller may be blocked in read(); shutting the receiving side ends that read, so the join
    // below can return.
    if (!caller_done)
        shutdown(fd, SHUT_RD);
    // `round_ms` is filled without a lock, so it is read only after the join.
    caller.join();
    auto report = [](const char* what, std::vector<double> v) {
        if (v.empty()) {
            printf("  %-18s no samples\n", what);
            return;
        }
        std::sort(v.begin(), v.end());
        // With all 20 samples the median is v[10], the eleventh smallest.
        printf("  %-18s median %.2f ms, max %.2f ms (%zu samples)\n", what, v[v.size() / 2],
               v.back(), v.size());
    };
    printf("caller's byte after an idle pause (UART at %d bit/s)\n", host_config.baud_rate);
    report("to the program", one_way_ms);
    report("and back", round_ms);
}

// Writing and reading run on separate threads so that echoes are taken off the socket while data
// is still going out; this thread moves each byte through the UART.
void round_trip_figures(int fd, size_t total) {
    std::string data(total, '\0');
    for (size_t i = 0; i < total; ++i)
        data[i] = static_cast<char>('a' + i % 26);
    std::string echoed(total, '\0');
    std::atomic<bool> complete{false};
    auto start = Clock::now();
    std::thread caller([&] {
        size_t off = 0;
        while (off < total) {
            ssize_t w = write(fd, data.data() + off, std::min<size_t>(1024, total - off));
            if (w <= 0)
                return;
            off += static_cast<size_t>(w);
        }
    });
    std::thread reader([&] { complete = read_exact(fd, echoed.data(), total); });
    size_t moved = 0;
    while (moved < total) {
        int16_t c = com_read_timed(5000);
        // Giving up here leaves `moved` short of `total`, which skips the wait for completion
        // below and ends in INCOMPLETE.
        if (c < 0)
            break;
        com_put_wait(static_cast<uint8_t>(c));
        ++moved;
    }
    com_drain(call_state.port);
    // The last bytes are still leaving the UART.
    while (!complete && moved == total && seconds_since(start) < 120)
        cpu_idle();
    double wall = seconds_since(start);
    caller.join();
    // Frees a reader still blocked on echoes that did not come; `wall` is already taken, so this
    // does not affect the rate.
    if (!complete)
        shutdown(fd, SHUT_RD);
    reader.join();
    // A byte costs ten bits on the line: start, eight data, stop. For 16384 bytes at 38400 bit/s
    // that is 163840 bits, 4.27 s at best, so a run of 5 s prints 85 %.
    printf(
        "round trip at %d bit/s: %zu bytes in %.2f s = %.0f bytes/s each way (%.0f %% of the "
        "line rate), %s\n",
        host_config.baud_rate, total, wall, static_cast<double>(total) / wall,
        100.0 * static_cast<double>(total) * 10.0 / wall / host_config.baud_rate,
        complete && echoed == data ? "complete" : "INCOMPLETE");
}

}  // namespace

int main() {
    // Line buffering shows each figure as it is printed, even into a pipe.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    pc::Machine machine(std::make_unique<pc::RealClock>());
    pc::install(&machine);
    const int port = kvbench::open_tcp_com1(machine);
    if (port < 0)
        return 1;

    idle_figures(machine);

    // The kernel completes the connection on the listening socket, so dial() can return before
    // this same thread answers the ring.
    int fd = dial(port);
    if (fd < 0 || !answer_call()) {
        fprintf(stderr, "the call was not answered\n");
        return 1;
    }
    latency_figures(fd);
    round_trip_figures(fd, 16 * 1024);
    // Both steps are needed: the reports compute from `baud_rate`, while com_set_line changes the
    // open port. The call stays up.
    host_config.baud_rate = 115200;
    com_set_line(call_state.port, host_config.baud_rate, 'N', 8, 1);
    latency_figures(fd);
    round_trip_figures(fd, 64 * 1024);

    close(fd);
    com_close(call_state.port);
    // `machine` is local to main, so the installed pointer is cleared before it is destroyed.
    pc::install(nullptr);
    return 0;
}
