// XModem efficiency on a paced line: the host's engine through the
// emulated UART and the virtual modem (raw TCP on 127.0.0.1) against
// lrzsz's rx and sx at the far end, and, on the same run, lrzsz's own
// sx <-> rx through a relay paced at the same rate. Efficiency is the file
// bytes per second over the line's bytes per second (rate / 10), over the
// whole transfer (the receiver's first request to the ACK of EOT; for the
// host as sender that includes its opening drain, a second of quiet) and
// over its data phase (the first block header to the ACK of the last block):
// rx holds its ACK of EOT for a second to see that nothing follows, which
// the whole figure counts and the data phase leaves out.
// Prints figures only; nothing is asserted.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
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
#include "serial/com.h"
#include "xmodem/xmodem.h"

namespace fs = std::filesystem;

namespace {

using kvbench::answer_call;
using kvbench::Clock;
using kvbench::dial;

double seconds_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Seconds a transfer took, whole and in its data phase; negative: failed.
struct Took {
    double whole = -1;
    double data = -1;
};

pid_t spawn(const std::vector<std::string>& args, int in_fd, int out_fd, const fs::path& dir) {
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in_fd, 0);
        dup2(out_fd, 1);
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 2);
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        std::vector<char*> argv;
        std::vector<std::string> copy = args;
        for (auto& a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Waits for the program to end (a transfer takes a while on a slow line),
// serving the machine meanwhile: the last byte the host sent (the ACK of
// EOT) reaches the socket on the machine's next pass.
void reap(pid_t pid) {
    for (int i = 0; i < 120 * 40; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        const auto until = Clock::now() + std::chrono::milliseconds(25);
        while (pc::installed() && Clock::now() < until)
            pc::current().service();
        std::this_thread::sleep_until(until);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// ---- the host's engine ----

struct Timing {
    bool started = false;
    Clock::time_point start;  // the receiver's request, or the first header
    bool data_started = false;
    Clock::time_point data_start;         // the first block header
    std::vector<Clock::time_point> acks;  // every ACK, either way

    void note_start() {
        if (!started) {
            started = true;
            start = Clock::now();
        }
    }
    void note_header() {
        note_start();
        if (!data_started) {
            data_started = true;
            data_start = Clock::now();
        }
    }
    // Whole: to the last ACK (of EOT); data phase: to the one before it.
    Took took(bool ok) const {
        Took t;
        if (!ok || !started || !data_started || acks.size() < 2)
            return t;
        t.whole = seconds_between(start, acks.back());
        t.data = seconds_between(data_start, acks[acks.size() - 2]);
        return t;
    }
};
Timing timing;

// A receiver's request (download) or the first block header (upload) starts
// the transfer; the sender's first byte after the request is its header.
int16_t timed_get(int32_t timeout_ms, int16_t* error) {
    const int16_t c = com_get_wait(timeout_ms, error);
    if (c == 'C' || c == XM_NAK)
        timing.note_start();
    else if ((c == XM_SOH || c == XM_STX) && !timing.data_started)
        timing.note_header();
    else if (c == XM_ACK)
        timing.acks.push_back(Clock::now());
    return c;
}

int16_t timed_put(uint8_t b) {
    const int16_t code = com_put_wait(b);
    if (!timing.data_started && (b == 'C' || b == XM_NAK))
        timing.note_start();  // the host's request (upload)
    else if (timing.started && !timing.data_started)
        timing.note_header();  // the first byte after the request (download)
    if (b == XM_ACK && timing.data_started)
        timing.acks.push_back(Clock::now());
    return code;
}

struct MemStream {
    std::string data;
    size_t pos = 0;
    std::string written;
};

XmodemFile mem_file(MemStream* m) {
    XmodemFile f;
    f.stream = m;
    f.read = [](void* p, uint8_t* out, int32_t count, int16_t* error) -> int32_t {
        auto* s = static_cast<MemStream*>(p);
        *error = 0;
        size_t n = std::min(static_cast<size_t>(count), s->data.size() - s->pos);
        memcpy(out, s->data.data() + s->pos, n);
        s->pos += n;
        return static_cast<int32_t>(n);
    };
    f.write = [](void* p, const uint8_t* in, int32_t count) -> int32_t {
        static_cast<MemStream*>(p)->written.append(reinterpret_cast<const char*>(in),
                                                   static_cast<size_t>(count));
        return count;
    };
    return f;
}

void drain_output() {
    com_drain(call_state.port);
}

// The download's notice as a terminal program shows it: the host sends it,
// the caller reads it off the line.
void show_notice(int fd) {
    const std::string notice = "\tBegin your Download... (CTRL-X to Abort)\r\n";
    for (char c : notice)
        com_put_wait(static_cast<uint8_t>(c));
    std::string shown;
    for (int i = 0; i < 2000 && shown.find("Abort)\r\n") == std::string::npos; ++i) {
        pc::current().service();
        char buf[256];
        const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0)
            shown.append(buf, static_cast<size_t>(n));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// rx waits two seconds before its first request, past the sender's opening
// drain; an eager rx starts as soon as the download's notice is shown, as a
// terminal program that starts its receiver on the notice.
Took host_download(int fd, const fs::path& dir, const std::string& data, int16_t block, bool crc,
                   bool eager = false) {
    std::vector<std::string> args = {"rx", "-b", "-q"};
    if (!eager) {
        args.push_back("--delay-startup");
        args.push_back("2");
    }
    if (crc)
        args.push_back("-c");
    args.push_back("got.bin");
    fs::remove(dir / "got.bin");
    if (eager)
        show_notice(fd);
    pid_t pid = spawn(args, fd, fd, dir);
    MemStream m;
    m.data = data;
    XmodemFile f = mem_file(&m);
    timing = Timing();
    const int16_t code = xm_send(block, &f, timed_put, timed_get, nullptr, nullptr, drain_output);
    reap(pid);
    com_flush_input(call_state.port);
    return timing.took(code == 0);
}

Took host_upload(int fd, const fs::path& dir, const std::string& data, bool one_k) {
    std::ofstream(dir / "send.bin", std::ios::binary) << data;
    std::vector<std::string> args = {"sx", "-b", "-q"};
    if (one_k)
        args.push_back("-k");
    args.push_back("send.bin");
    pid_t pid = spawn(args, fd, fd, dir);
    MemStream m;
    XmodemFile f = mem_file(&m);
    timing = Timing();
    const int16_t code = xm_receive(&f, timed_put, timed_get, nullptr, nullptr);
    com_drain(call_state.port);
    reap(pid);
    com_flush_input(call_state.port);
    return timing.took(code == 0 && m.written.substr(0, data.size()) == data);
}

// ---- the engine as the far end: a child process on the socket ----

int far_fd = -1;
std::string far_out;

int16_t far_put(uint8_t b) {
    far_out.push_back(static_cast<char>(b));
    return 0;
}

int16_t far_get(int32_t timeout_ms, int16_t* error) {
    if (error != nullptr)
        *error = 0;
    if (!far_out.empty()) {
        if (write(far_fd, far_out.data(), far_out.size()) < 0)
            return -1;
        far_out.clear();
    }
    pollfd p{far_fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0)
        return -1;
    uint8_t b = 0;
    return read(far_fd, &b, 1) == 1 ? b : -1;
}

// The host sends to the engine's receiver in a child process, whose replies
// leave at once: what the host's side alone makes of the line.
Took host_download_to_engine(int fd, const std::string& data, int16_t block) {
    pid_t pid = fork();
    if (pid == 0) {
        far_fd = fd;
        MemStream m;
        XmodemFile f = mem_file(&m);
        const int16_t code = xm_receive(&f, far_put, far_get, nullptr, nullptr);
        far_get(0, nullptr);  // the last ACK
        _exit(code == 0 && m.written.substr(0, data.size()) == data ? 0 : 1);
    }
    MemStream m;
    m.data = data;
    XmodemFile f = mem_file(&m);
    timing = Timing();
    const int16_t code = xm_send(block, &f, timed_put, timed_get, nullptr, nullptr, drain_output);
    int status = 1;
    waitpid(pid, &status, 0);
    com_flush_input(call_state.port);
    return timing.took(code == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// ---- lrzsz against itself on a paced relay ----

struct PacedRelay {
    int32_t rate = 0;
    std::atomic<bool> stop{false};
    std::atomic<int64_t> first_back_ns{0};   // receiver's first byte (its request)
    std::atomic<int64_t> first_forth_ns{0};  // sender's first byte (its first header)
    std::atomic<int64_t> prev_back_ns{0};    // the ACK of the last block
    std::atomic<int64_t> last_back_ns{0};    // receiver's last byte (the ACK of EOT)

    // Moves bytes from `from` to `to`, each leaving ten bit times after the last.
    void pump(int from, int to, bool back) {
        const auto byte_time = std::chrono::nanoseconds(10'000'000'000LL / rate);
        auto next = Clock::now();
        char buf[256];
        while (!stop) {
            pollfd p{from, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            ssize_t n = read(from, buf, sizeof buf);
            if (n <= 0)
                return;
            for (ssize_t i = 0; i < n; ++i) {
                next = std::max(next, Clock::now()) + byte_time;
                std::this_thread::sleep_until(next);
                if (write(to, buf + i, 1) != 1)
                    return;
                const int64_t now = Clock::now().time_since_epoch().count();
                if (back) {
                    if (first_back_ns == 0)
                        first_back_ns = now;
                    prev_back_ns = last_back_ns.load();
                    last_back_ns = now;
                } else if (first_forth_ns == 0) {
                    first_forth_ns = now;
                }
            }
        }
    }
};

Took lrzsz_pair(const fs::path& dir, const std::string& data, int32_t rate, bool crc, bool one_k) {
    std::ofstream(dir / "send.bin", std::ios::binary) << data;
    fs::remove(dir / "got.bin");
    int a[2];
    int b[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, a);
    socketpair(AF_UNIX, SOCK_STREAM, 0, b);
    std::vector<std::string> sx = {"sx", "-b", "-q"};
    if (one_k)
        sx.push_back("-k");
    sx.push_back("send.bin");
    std::vector<std::string> rx = {"rx", "-b", "-q"};
    if (crc)
        rx.push_back("-c");
    rx.push_back("got.bin");
    pid_t sender = spawn(sx, a[1], a[1], dir);
    pid_t receiver = spawn(rx, b[1], b[1], dir);
    close(a[1]);
    close(b[1]);
    PacedRelay relay;
    relay.rate = rate;
    std::thread forth([&] { relay.pump(a[0], b[0], false); });
    std::thread back([&] { relay.pump(b[0], a[0], true); });
    reap(receiver);
    reap(sender);
    relay.stop = true;
    forth.join();
    back.join();
    close(a[0]);
    close(b[0]);
    std::ifstream in(dir / "got.bin", std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Took t;
    if (got.substr(0, data.size()) != data)
        return t;
    t.whole = static_cast<double>(relay.last_back_ns - relay.first_back_ns) / 1e9;
    t.data = static_cast<double>(relay.prev_back_ns - relay.first_forth_ns) / 1e9;
    return t;
}

void print_row(const char* what, int32_t rate, size_t bytes, Took took) {
    if (took.whole <= 0 || took.data <= 0) {
        printf("  %-34s FAILED\n", what);
        return;
    }
    const double line = rate / 10.0;
    const double whole = static_cast<double>(bytes) / took.whole;
    const double data = static_cast<double>(bytes) / took.data;
    printf("  %-34s %8.0f bytes/s %6.2f %%   data phase %8.0f bytes/s %6.2f %%\n", what, whole,
           100.0 * whole / line, data, 100.0 * data / line);
}

}  // namespace

int main() {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    signal(SIGPIPE, SIG_IGN);
    const fs::path dir = fs::temp_directory_path() / ("kv_bench_xm_" + std::to_string(getpid()));
    fs::create_directories(dir);

    pc::Machine machine(std::make_unique<pc::RealClock>());
    pc::install(&machine);
    const int port = kvbench::open_tcp_com1(machine);
    if (port < 0)
        return 1;
    const int fd = dial(port);
    if (fd < 0 || !answer_call()) {
        fprintf(stderr, "the call was not answered\n");
        return 1;
    }

    std::mt19937 rng(1);
    for (int32_t rate : {38400, 115200}) {
        const size_t size = rate == 38400 ? 48 * 1024 : 128 * 1024;
        std::string data(size, '\0');
        for (char& c : data)
            c = static_cast<char>(rng());
        com_set_line(call_state.port, rate, 'N', 8, 1);
        printf("XModem at %d bit/s, %zu bytes of random data, line %d bytes/s\n", rate, size,
               rate / 10);
        print_row("host sends, checksum (rx)", rate, size,
                  host_download(fd, dir, data, 128, false));
        print_row("host sends, CRC (rx -c)", rate, size, host_download(fd, dir, data, 128, true));
        print_row("host sends, 1K (rx -c)", rate, size, host_download(fd, dir, data, 1024, true));
        print_row("host sends, 1K (rx -c at once)", rate, size,
                  host_download(fd, dir, data, 1024, true, true));
        print_row("host sends, 1K (engine far end)", rate, size,
                  host_download_to_engine(fd, data, 1024));
        print_row("host receives, CRC (sx)", rate, size, host_upload(fd, dir, data, false));
        print_row("host receives, 1K (sx -k)", rate, size, host_upload(fd, dir, data, true));
        print_row("lrzsz sx -> rx, checksum", rate, size,
                  lrzsz_pair(dir, data, rate, false, false));
        print_row("lrzsz sx -> rx -c, CRC", rate, size, lrzsz_pair(dir, data, rate, true, false));
        print_row("lrzsz sx -k -> rx -c, 1K", rate, size, lrzsz_pair(dir, data, rate, true, true));
    }
    close(fd);
    com_close(call_state.port);
    pc::install(nullptr);
    fs::remove_all(dir);
    return 0;
}
