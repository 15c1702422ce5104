// Figures for the virtual modem's ways in, on 127.0.0.1 and a real clock:
//  - CPU share and wake-ups per second of a modem waiting for a call, with
//    one telnet, one SSH or one web listener, and with all three;
//  - a keystroke's echo time over telnet, SSH and the web page's WebSocket
//    (caller -> modem -> program -> modem -> caller), median and 99th
//    percentile of 500 keystrokes each;
//  - a long 1K-XModem download through the emulated UART and the virtual
//    modem, by telnet, tcp, SSH and the web page, at 38400 and 115200 bit/s:
//    the host's CPU share of one core (its own thread, while the blocks
//    stream), its wake-ups a second, its system calls per byte sent
//    (counted by perf, when there is one), the bytes on the wire per byte
//    of the line, and the share of the line rate the transfer reached. The
//    caller is an eager receiver: its first request goes out as soon as it
//    is connected. Beside the CPU share stands the floor this machine's
//    kernel sets for it: a thread that only waits in ppoll() as long and
//    sends as many bytes per wake-up to a waiting loopback reader.
// The modem is driven as the machine drives it: service, then poll() on its
// descriptors until its next event. Prints figures only; nothing is asserted.
#include <arpa/inet.h>
#include <libssh/libssh.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_call.h"
#include "bench_util.h"
#include "config/tables.h"
#include "console/modem.h"
#include "console/timer.h"
#include "platform/line/factory.h"
#include "platform/line/virtual_modem.h"
#include "platform/pc/machine.h"
#include "serial/com.h"
#include "serial/uart_regs.h"
#include "xmodem/xmodem.h"

namespace {

using kvbench::Clock;
using kvbench::cpu_seconds;

// The callers here close their sockets on exec.
int dial(int port) {
    return kvbench::dial(port, SOCK_CLOEXEC);
}

constexpr int kKeystrokes = 500;

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}

std::unique_ptr<pc::Line> make(const std::string& value, const std::string& key) {
    line::LineSettings settings;
    settings.ssh_host_key = key;
    std::string error;
    auto line = line::make_line(value, &error, settings);
    if (!line)
        std::fprintf(stderr, "bench: %s\n", error.c_str());
    return line;
}

// The program's side: answers a ring and echoes what the caller sends.
struct Host {
    explicit Host(pc::Line* l) : line(l) {
        line->set_rate(115200);
        line->set_control(true, true);
        say("ATE0\r");
    }
    void say(const std::string& text) {
        for (char c : text)
            line->write(static_cast<uint8_t>(c));
    }
    // One pass as the machine makes it; returns the wake-ups taken.
    int step(int max_wait_ms) {
        int64_t t = now_ms();
        bool moved = line->service(t);
        uint8_t b = 0;
        while (line->read(&b)) {
            moved = true;
            if (connected) {
                line->write(b);
                continue;
            }
            heard.push_back(static_cast<char>(b));
            if (heard.find("RING") != std::string::npos) {
                heard.clear();
                say("ATA\r");
            } else if (heard.find("CONNECT") != std::string::npos && heard.back() == '\n') {
                heard.clear();
                connected = true;
            }
        }
        if (connected && (line->status() & pc::kLineDCD) == 0 && !moved) {
            connected = false;
        }
        if (moved)
            return 0;
        std::vector<pollfd> fds;
        line->collect_fds(fds);
        int64_t next = line->next_event_ms();
        int64_t wait =
            next == INT64_MAX ? max_wait_ms : std::clamp<int64_t>(next - t, 0, max_wait_ms);
        poll(fds.data(), fds.size(), static_cast<int>(wait));
        return 1;
    }
    pc::Line* line;
    std::string heard;
    bool connected = false;
};

void idle(const char* what, const std::string& value, const std::string& key) {
    auto line = make(value, key);
    if (!line)
        return;
    Host host(line.get());
    double cpu0 = cpu_seconds();
    auto t0 = Clock::now();
    long wakeups = 0;
    while (Clock::now() - t0 < std::chrono::seconds(3))
        wakeups += host.step(1000);
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("idle %-22s CPU %.3f%%  wake-ups %.1f/s\n", what,
                100.0 * (cpu_seconds() - cpu0) / secs, static_cast<double>(wakeups) / secs);
}

// Reads until `want` data bytes (after `skip` decoding) arrived.
bool read_echo(int fd, std::string& buf, size_t want,
               const std::function<std::string(std::string&)>& take, std::string* data) {
    while (data->size() < want) {
        char tmp[4096];
        ssize_t n = recv(fd, tmp, sizeof tmp, 0);
        if (n <= 0)
            return false;
        buf.append(tmp, static_cast<size_t>(n));
        *data += take(buf);
    }
    return true;
}

void report(const char* what, std::vector<double>& us) {
    if (us.empty()) {
        std::printf("echo %-8s failed\n", what);
        return;
    }
    std::sort(us.begin(), us.end());
    std::printf("echo %-8s median %.0f us  p99 %.0f us  (%zu keystrokes)\n", what,
                us[us.size() / 2], us[us.size() * 99 / 100], us.size());
}

// Runs `caller` on a thread while the host echoes; the caller fills `us`.
void echo(const char* what, pc::Line* line,
          const std::function<void(std::vector<double>&)>& caller) {
    Host host(line);
    std::vector<double> us;
    std::atomic<bool> done{false};
    std::thread t([&] {
        caller(us);
        done = true;
    });
    auto t0 = Clock::now();
    while (!done && Clock::now() - t0 < std::chrono::seconds(60))
        host.step(20);
    t.join();
    // Hangs up as the host does after a call: DTR down, then up again, so
    // the modem frees the line for the next caller.
    for (int i = 0; i < 50; ++i)
        host.step(5);
    line->set_control(false, false);
    for (int i = 0; i < 50; ++i)
        host.step(5);
    line->set_control(true, true);
    host.step(5);
    report(what, us);
}

// Strips telnet commands (IAC and two bytes) from the front of buf.
std::string telnet_data(std::string& buf) {
    std::string out;
    size_t i = 0;
    while (i < buf.size()) {
        if (static_cast<uint8_t>(buf[i]) == 0xFF) {
            if (i + 3 > buf.size())
                break;
            i += 3;
            continue;
        }
        out.push_back(buf[i++]);
    }
    buf.erase(0, i);
    return out;
}

std::string ws_data(std::string& buf) {
    std::string out;
    for (;;) {
        if (buf.size() < 2)
            break;
        size_t len = static_cast<uint8_t>(buf[1]) & 0x7F;
        size_t head = 2;
        if (len == 126) {
            if (buf.size() < 4)
                break;
            len = static_cast<size_t>(static_cast<uint8_t>(buf[2])) << 8 |
                  static_cast<uint8_t>(buf[3]);
            head = 4;
        }
        if (buf.size() < head + len)
            break;
        if ((buf[0] & 0x0F) == 2)
            out += buf.substr(head, len);
        buf.erase(0, head + len);
    }
    return out;
}

template <typename Send, typename Take>
void keystrokes(int fd, std::vector<double>& us, Send send_key, Take take) {
    std::string buf;
    std::string data;
    for (int i = 0; i < kKeystrokes; ++i) {
        char key = static_cast<char>('a' + i % 26);
        auto t0 = Clock::now();
        send_key(key);
        data.clear();
        if (!read_echo(fd, buf, 1, take, &data))
            return;
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
}

// ---- a long download through the machine ----

// The calling thread's CPU seconds and its sleeps (voluntary context
// switches: the machine's waits that did wait).
struct ThreadUse {
    double cpu = 0;
    long sleeps = 0;
};

ThreadUse thread_use() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    rusage r{};
    getrusage(RUSAGE_THREAD, &r);
    return ThreadUse{static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9,
                     r.ru_nvcsw};
}

// What the kernel alone costs for one burst: a thread that waits in ppoll()
// for `period_us`, then sends `bytes` bytes on a loopback TCP connection to a
// thread that waits for them, as the host's thread does once per burst while
// it streams (and nothing else). Its CPU share of one core over `seconds`;
// -1 when the connection could not be made.
double burst_floor(double period_us, size_t bytes, double seconds) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(listener);
        return -1;
    }
    const int far_fd = dial(ntohs(addr.sin_port));
    const int near_fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    if (far_fd < 0 || near_fd < 0) {
        close(far_fd);
        close(near_fd);
        return -1;
    }
    int one = 1;
    setsockopt(near_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread receiver([far_fd] {
        char buf[16384];
        for (;;) {
            pollfd p{far_fd, POLLIN, 0};
            if (poll(&p, 1, -1) < 0 || recv(far_fd, buf, sizeof buf, 0) <= 0)
                return;
        }
    });
    const std::string burst(std::max<size_t>(bytes, 1), 'x');
    const auto wait_ns = static_cast<long>(period_us * 1000);
    const ThreadUse use0 = thread_use();
    const auto t0 = Clock::now();
    while (kvbench::seconds_since(t0) < seconds) {
        pollfd p{near_fd, POLLIN, 0};
        const timespec timeout{wait_ns / 1000000000, wait_ns % 1000000000};
        ppoll(&p, 1, &timeout, nullptr);
        ::send(near_fd, burst.data(), burst.size(), MSG_NOSIGNAL);
    }
    const double share = (thread_use().cpu - use0.cpu) / kvbench::seconds_since(t0);
    shutdown(near_fd, SHUT_RDWR);
    receiver.join();
    close(near_fd);
    close(far_fd);
    return 100.0 * share;
}

// Counts the system calls of one thread while it lives: perf stat on the
// thread's id, or nothing when there is no perf to run.
class SyscallCount {
  public:
    explicit SyscallCount(pid_t tid)
        : file_(std::filesystem::temp_directory_path() / ("kv_bench_perf_" + std::to_string(tid))) {
        pid_ = fork();
        if (pid_ == 0) {
            const std::string t = std::to_string(tid);
            const std::string out = file_.string();
            freopen("/dev/null", "w", stderr);
            execlp("perf", "perf", "stat", "-x", ",", "-e", "raw_syscalls:sys_enter", "-t",
                   t.c_str(), "-o", out.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // perf is counting
    }
    // The count, or -1.
    long stop() {
        if (pid_ <= 0)
            return -1;
        kill(pid_, SIGINT);
        int status = 0;
        waitpid(pid_, &status, 0);
        std::ifstream in(file_);
        std::string line;
        long count = -1;
        while (std::getline(in, line)) {
            if (line.find("raw_syscalls:sys_enter") != std::string::npos)
                count = std::atol(line.c_str());
        }
        std::filesystem::remove(file_);
        return count;
    }

  private:
    std::filesystem::path file_;
    pid_t pid_ = -1;
};

// The caller's receiver: the XModem engine on the way in's connection.
struct FarEnd {
    kvbench::CallerLink* link = nullptr;
    std::string in;
    size_t taken = 0;
    bool data = false;  // the first block has begun
    uint64_t wire0 = 0;
    uint64_t line_bytes = 0;
};
FarEnd far;

int16_t far_put(uint8_t b) {
    return far.link->send(std::string(1, static_cast<char>(b))) ? 0 : 1;
}

int16_t far_get(int32_t timeout_ms, int16_t* error) {
    if (error != nullptr)
        *error = 0;
    const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (far.taken >= far.in.size()) {
        far.in.clear();
        far.taken = 0;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0 || !far.link->recv(far.in, static_cast<int>(left.count())))
            return -1;
    }
    const uint8_t b = static_cast<uint8_t>(far.in[far.taken++]);
    if (!far.data && b == XM_STX) {
        far.data = true;
        far.wire0 = far.link->wire_bytes() - (far.in.size() - far.taken + 1);
    }
    if (far.data)
        ++far.line_bytes;
    return b;
}

int32_t far_write(void* stream, const uint8_t*, int32_t count) {
    *static_cast<size_t*>(stream) += static_cast<size_t>(count);
    return count;
}

// The host's side of the transfer: the file from memory, every byte put
// counted, the CPU clock read when the first block begins.
struct HostEnd {
    std::string data;
    size_t pos = 0;
    uint64_t put = 0;
    bool started = false;
    ThreadUse use0;
    Clock::time_point t0;
};
HostEnd host_end;

int16_t host_put(uint8_t b) {
    if (!host_end.started && b == XM_STX) {
        host_end.started = true;
        host_end.use0 = thread_use();
        host_end.t0 = Clock::now();
    }
    ++host_end.put;
    return com_put_wait(b);
}

int32_t host_read(void*, uint8_t* out, int32_t count, int16_t* error) {
    *error = 0;
    const size_t n = std::min(static_cast<size_t>(count), host_end.data.size() - host_end.pos);
    std::memcpy(out, host_end.data.data() + host_end.pos, n);
    host_end.pos += n;
    return static_cast<int32_t>(n);
}

void host_drain() {
    com_drain(call_state.port);
}

// Drops DTR for a moment: the modem hangs up and waits for the next call.
void hang_up_line() {
    const uint16_t base = call_state.port->base;
    outportb(static_cast<uint16_t>(base + UART_MCR), MCR_RTS_OUT2);
    delay_ms(200);
    outportb(static_cast<uint16_t>(base + UART_MCR), MCR_DTR_RTS_OUT2);
    com_flush_input(call_state.port);
}

void download(const char* way, int port, int32_t rate, const std::string& data) {
    far = FarEnd();
    host_end = HostEnd();
    host_end.data = data;
    std::atomic<bool> received{false};
    std::thread caller([&] {
        auto link = kvbench::caller_link(way);
        if (!link->open(port))
            return;
        far.link = link.get();
        size_t got = 0;
        XmodemFile sink;
        sink.stream = &got;
        sink.write = far_write;
        received =
            xm_receive(&sink, far_put, far_get, nullptr, nullptr) == XM_OK && got >= data.size();
        far.line_bytes = far.line_bytes;  // up to the ACK of EOT
        const uint64_t wire = link->wire_bytes() - far.wire0;
        far.wire0 = wire;
        far.link = nullptr;
    });
    if (!kvbench::answer_call()) {
        std::printf("  %-7s %6d  the call was not answered\n", way, rate);
        caller.join();
        return;
    }
    SyscallCount calls(static_cast<pid_t>(gettid()));
    XmodemFile file;
    file.read = host_read;
    const int16_t code =
        xm_send(kXmLongBlock, &file, host_put, com_get_wait, nullptr, nullptr, host_drain);
    const ThreadUse use = thread_use();
    const double wall = kvbench::seconds_since(host_end.t0);
    const long syscalls = calls.stop();
    caller.join();
    if (code != XM_OK || !received || !host_end.started) {
        std::printf("  %-7s %6d  FAILED (%s)\n", way, rate, xm_result_text(code));
    } else {
        char per_byte[32] = "n/a (no perf)";
        if (syscalls >= 0)
            std::snprintf(per_byte, sizeof per_byte, "%.3f",
                          static_cast<double>(syscalls) / static_cast<double>(host_end.put));
        const double sleeps =
            std::max<double>(static_cast<double>(use.sleeps - host_end.use0.sleeps), 1);
        const double floor =
            burst_floor(wall * 1e6 / sleeps,
                        static_cast<size_t>(static_cast<double>(host_end.put) / sleeps), 3.0);
        std::printf(
            "  %-7s %6d  cpu %6.2f %% (floor %5.2f %%)  wake-ups/s %5.0f  syscalls/byte %-6s "
            "wire/byte %.3f  line %5.1f %%\n",
            way, rate, 100.0 * (use.cpu - host_end.use0.cpu) / wall, floor, sleeps / wall, per_byte,
            static_cast<double>(far.wire0) / static_cast<double>(far.line_bytes),
            100.0 * static_cast<double>(data.size()) * 10.0 / wall / rate);
    }
    hang_up_line();
}

// Every way and rate, or only `only_way` and `only_rate` when given.
void download_figures(const std::string& key, const std::string& only_way, int32_t only_rate) {
    pc::Machine machine(std::make_unique<pc::RealClock>());
    pc::install(&machine);
    line::LineSettings settings;
    settings.ssh_host_key = key;
    if (kvbench::open_com1(machine, kvbench::kAllWays, settings) < 0)
        return;
    auto* modem = dynamic_cast<line::VirtualModem*>(machine.com(1).line());
    std::mt19937 rng(1);
    std::printf("1K-XModem download to an eager receiver (the host's thread, data phase)\n");
    for (int32_t rate : {38400, 115200}) {
        if (only_rate != 0 && rate != only_rate)
            continue;
        std::string data(rate == 38400 ? 64 * 1024 : 192 * 1024, '\0');
        for (char& c : data)
            c = static_cast<char>(rng());
        host_config.baud_rate = rate;
        com_set_line(call_state.port, rate, 'N', 8, 1);
        for (size_t i = 0; i < std::size(kvbench::kWays); ++i)
            if (only_way.empty() || only_way == kvbench::kWays[i])
                download(kvbench::kWays[i], modem->sides().side(i)->bound_port(), rate, data);
    }
    com_close(call_state.port);
    pc::install(nullptr);
}

}  // namespace

// With "download [WAY [RATE]]" only the download figures, for that way and
// rate.
int main(int argc, char** argv) {
    const bool download_only = argc > 1 && std::string(argv[1]) == "download";
    const std::string only_way = download_only && argc > 2 ? argv[2] : "";
    const int32_t only_rate = download_only && argc > 3 ? std::atoi(argv[3]) : 0;
    char tmpl[] = "/tmp/kv_bench_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string key = dir + "/host_key";
    setvbuf(stdout, nullptr, _IOLBF, 0);
    signal(SIGPIPE, SIG_IGN);
    download_figures(key, only_way, only_rate);
    if (download_only) {
        std::filesystem::remove_all(dir);
        return 0;
    }
    idle("telnet listener", "telnet:127.0.0.1:0", key);
    idle("ssh listener", "ssh:127.0.0.1:0", key);
    idle("web listener", "web:127.0.0.1:0", key);
    idle("telnet+ssh+web", "telnet:127.0.0.1:0,ssh:127.0.0.1:0,web:127.0.0.1:0", key);

    auto line = make("telnet:127.0.0.1:0,ssh:127.0.0.1:0,web:127.0.0.1:0", key);
    if (!line)
        return 1;
    auto* modem = dynamic_cast<line::VirtualModem*>(line.get());
    int telnet_port = modem->sides().side(0)->bound_port();
    int ssh_port = modem->sides().side(1)->bound_port();
    int web_port = modem->sides().side(2)->bound_port();

    echo("telnet", line.get(), [&](std::vector<double>& us) {
        int fd = dial(telnet_port);
        std::string buf, data;
        ::send(fd, "x", 1, 0);  // the first echo says the call is up
        read_echo(fd, buf, 1, telnet_data, &data);
        keystrokes(
            fd, us, [&](char k) { ::send(fd, &k, 1, 0); }, telnet_data);
        close(fd);
    });
    echo("ssh", line.get(), [&](std::vector<double>& us) {
        ssh_session s = ssh_new();
        int no = 0;
        ssh_options_set(s, SSH_OPTIONS_HOST, "127.0.0.1");
        ssh_options_set(s, SSH_OPTIONS_PORT, &ssh_port);
        ssh_options_set(s, SSH_OPTIONS_USER, "bench");
        ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
        ssh_channel ch = nullptr;
        if (ssh_connect(s) == SSH_OK && ssh_userauth_none(s, nullptr) == SSH_AUTH_SUCCESS &&
            (ch = ssh_channel_new(s)) != nullptr && ssh_channel_open_session(ch) == SSH_OK &&
            ssh_channel_request_pty(ch) == SSH_OK && ssh_channel_request_shell(ch) == SSH_OK) {
            char b = 0;
            ssh_channel_write(ch, "x", 1);
            ssh_channel_read(ch, &b, 1, 0);
            for (int i = 0; i < kKeystrokes; ++i) {
                char k = static_cast<char>('a' + i % 26);
                auto t0 = Clock::now();
                ssh_channel_write(ch, &k, 1);
                if (ssh_channel_read(ch, &b, 1, 0) != 1 || b != k) {
                    std::printf("ssh: echo %d was '%c' for '%c'\n", i, b, k);
                    break;
                }
                us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            }
            ssh_channel_close(ch);
            ssh_channel_free(ch);
        }
        ssh_disconnect(s);
        ssh_free(s);
    });
    echo("web", line.get(), [&](std::vector<double>& us) {
        int fd = dial(web_port);
        std::string origin = "http://127.0.0.1:" + std::to_string(web_port);
        std::string req = "GET /line HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(web_port) +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                          "Sec-WebSocket-Version: 13\r\nOrigin: " +
                          origin + "\r\n\r\n";
        ::send(fd, req.data(), req.size(), 0);
        std::string buf, data;
        while (buf.find("\r\n\r\n") == std::string::npos) {
            char tmp[1024];
            ssize_t n = recv(fd, tmp, sizeof tmp, 0);
            if (n <= 0)
                return;
            buf.append(tmp, static_cast<size_t>(n));
        }
        buf.erase(0, buf.find("\r\n\r\n") + 4);
        auto frame = [&](char k) {
            char f[7] = {static_cast<char>(0x82), static_cast<char>(0x81), 1, 2, 3, 4,
                         static_cast<char>(k ^ 1)};
            ::send(fd, f, sizeof f, 0);
        };
        frame('x');
        read_echo(fd, buf, 1, ws_data, &data);
        keystrokes(fd, us, frame, ws_data);
        close(fd);
    });
    std::filesystem::remove_all(dir);
    return 0;
}
