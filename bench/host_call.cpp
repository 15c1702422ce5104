// Figures for the whole host on the real clock, with the built-in virtual
// modem behind COM1 (telnet on 127.0.0.1) and a caller on a second thread:
//  - CPU share and wake-ups per second while the idle loop waits (10 s);
//  - the time from the connection to the first-name prompt, less the
//    host's own pauses (ten dots 500 ms apart, the logon's quiet second);
//  - the echo of a keystroke typed at the menu, and of its Backspace.
// Prints figures only; nothing is asserted.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "config/tables.h"
#include "host/host_control.h"
#include "platform/conio.h"
#include "platform/dos/dos_device.h"
#include "platform/line/factory.h"
#include "platform/pc/machine.h"
#include "platform/pc/pic8259.h"
#include "platform/pc/uart8250.h"

namespace {

using kvbench::Clock;
using kvbench::cpu_seconds;
constexpr double kIdleSeconds = 10.0;
constexpr double kHostPausesS = 10 * 0.5 + 1.0;

double since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

long switches() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return r.ru_nvcsw + r.ru_nivcsw;
}

// The caller's side of a telnet connection: data bytes without the
// server's option negotiation.
class Caller {
  public:
    bool dial(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    void send(const std::string& s) {
        if (write(fd_, s.data(), s.size()) != static_cast<ssize_t>(s.size()))
            std::exit(1);
    }
    // Reads until `text` has arrived (from `from` on); false after 120 s.
    bool wait_for(const std::string& text, size_t from = 0) {
        auto start = Clock::now();
        while (data.find(text, from) == std::string::npos) {
            if (since(start) > 120)
                return false;
            unsigned char buf[512];
            ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0)
                return false;
            for (ssize_t i = 0; i < n; ++i)
                take(buf[i]);
        }
        return true;
    }
    std::string data;
    Clock::time_point first_data{};

  private:
    void take(unsigned char b) {
        if (skip_ > 0) {
            --skip_;
            return;
        }
        if (b == 0xFF) {
            skip_ = 2;  // IAC and an option command
            return;
        }
        if (data.empty())
            first_data = Clock::now();
        data.push_back(static_cast<char>(b));
    }
    int fd_ = -1;
    int skip_ = 0;
};

void report(const char* what, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) {
        printf("  %-22s no samples\n", what);
        return;
    }
    printf("  %-22s median %.2f ms, max %.2f ms (%zu samples)\n", what, v[v.size() / 2], v.back(),
           v.size());
}

void caller_thread(int port) {
    // The host waits for a call: nothing but the idle loop runs.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    const double cpu0 = cpu_seconds();
    const long sw0 = switches();
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(kIdleSeconds));
    const double wall = since(t0);
    printf("waiting host (idle loop, %.1f s)\n", wall);
    printf("  cpu share              %.3f %% of one core\n", 100.0 * (cpu_seconds() - cpu0) / wall);
    printf("  wake-ups               %.1f /s\n", static_cast<double>(switches() - sw0) / wall);

    Caller c;
    if (!c.dial(port) || !c.wait_for("    Enter First Name : ")) {
        fprintf(stderr, "no first-name prompt\n");
        std::exit(1);
    }
    const double to_prompt = since(c.first_data) - kHostPausesS;
    printf("connection to first-name prompt, less %.1f s of the host's pauses: %.0f ms\n",
           kHostPausesS, to_prompt * 1000.0);

    c.send("mary jones secret\r");
    if (!c.wait_for("Select : ")) {
        fprintf(stderr, "no menu\n");
        std::exit(1);
    }
    std::vector<double> key_ms, erase_ms;
    for (int i = 0; i < 30; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        size_t from = c.data.size();
        auto t = Clock::now();
        c.send("a");
        if (!c.wait_for("a", from))
            break;
        key_ms.push_back(since(t) * 1000.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        from = c.data.size();
        t = Clock::now();
        c.send("\b");
        if (!c.wait_for("\b \b", from))
            break;
        erase_ms.push_back(since(t) * 1000.0);
    }
    printf("echo at the menu over telnet at %d bit/s (two byte times %.2f ms)\n",
           host_config.baud_rate, 2 * 10 * 1000.0 / host_config.baud_rate);
    report("a key", key_ms);
    report("Backspace (3 bytes)", erase_ms);
    std::fflush(stdout);
    std::_Exit(0);
}

}  // namespace

int main() {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string templ = (std::filesystem::temp_directory_path() / "kvbench.XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr)
        return 1;
    const std::string site = templ;
    std::filesystem::create_directories(site + "/FILES");
    std::ofstream(site + "/KORVANEL.CFG")
        << "PORT:1\nBAUD:38400 LOCK\nRINGBACK:N\nRESET:ATZ\nINIT:AT&F&C1&D2\nCARRIER:Y\n"
           "LOG:N\nSTART:C:\\FILES\nUSER:Mary Jones secret 5\n";

    pc::Machine machine(std::make_unique<pc::RealClock>());
    pc::install(&machine);
    pc::Dos* dos = machine.add_dos(std::make_unique<pc::Dos>());
    std::string error;
    if (dos->mount('C', site, &error) != 0 || dos->start_in(site, &error) != 0) {
        fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::unique_ptr<pc::Line> line = pc::make_line("telnet:127.0.0.1:0", &error);
    if (!line) {
        fprintf(stderr, "no virtual modem: %s\n", error.c_str());
        return 1;
    }
    const int port = pc::line_listen_port(line.get());
    machine.com(1).attach(std::move(line));
    pc::console().echo = [](std::string_view) {};

    std::thread caller(caller_thread, port);
    caller.detach();
    host_main();  // ends only through the caller thread's exit
    std::filesystem::remove_all(site);
    return 0;
}
