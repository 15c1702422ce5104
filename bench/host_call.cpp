// Figures for the whole host on the real clock, with the built-in virtual
// modem behind COM1 (telnet, tcp, SSH and the web page on 127.0.0.1) and a
// caller on a second thread:
//  - CPU share and wake-ups per second while the idle loop waits (10 s),
//    and while a caller sits at the menu (10 s);
//  - by each way in, the time from the connection to the first-name
//    prompt, less the host's own pauses (ten dots 500 ms apart, the
//    logon's quiet second), and the echo of a keystroke typed at the menu,
//    and of its Backspace.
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

#include "bench_call.h"
#include "bench_util.h"
#include "config/tables.h"
#include "host/host_control.h"
#include "platform/conio.h"
#include "platform/dos/dos_device.h"
#include "platform/line/factory.h"
#include "platform/line/virtual_modem.h"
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

// The caller's side of one call: the line's bytes as they arrive.
class Caller {
  public:
    explicit Caller(const char* way) : link_(kvbench::caller_link(way)) {}
    bool dial(int port) { return link_->open(port); }
    void send(const std::string& s) {
        if (!link_->send(s))
            std::exit(1);
    }
    // Reads until `text` has arrived (from `from` on); false after 120 s.
    bool wait_for(const std::string& text, size_t from = 0) {
        auto start = Clock::now();
        while (data.find(text, from) == std::string::npos) {
            if (since(start) > 120 || !link_->recv(data, 1000))
                return false;
            if (first_data == Clock::time_point{} && !data.empty())
                first_data = Clock::now();
        }
        return true;
    }
    std::string data;
    Clock::time_point first_data{};

  private:
    std::unique_ptr<kvbench::CallerLink> link_;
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

// Logs on by `way`; the caller at the menu, or nullptr.
std::unique_ptr<Caller> log_on(const char* way, int port, double* to_prompt) {
    // The host may still be ending the last call: a busy line is called
    // again.
    std::unique_ptr<Caller> c;
    for (int tries = 0; tries < 60; ++tries) {
        c = std::make_unique<Caller>(way);
        if (c->dial(port) && c->wait_for("    Enter First Name : "))
            break;
        const bool busy = c->data.find("busy") != std::string::npos;
        c.reset();
        if (!busy)
            break;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (!c) {
        fprintf(stderr, "%s: no first-name prompt\n", way);
        return nullptr;
    }
    *to_prompt = since(c->first_data) - kHostPausesS;
    c->send("mary jones secret\r");
    if (!c->wait_for("Select : ")) {
        fprintf(stderr, "%s: no menu\n", way);
        return nullptr;
    }
    return c;
}

void menu_echo(const char* way, Caller& c) {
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
    printf("echo at the menu over %s at %d bit/s (two byte times %.2f ms)\n", way,
           host_config.baud_rate, 2 * 10 * 1000.0 / host_config.baud_rate);
    report("a key", key_ms);
    report("Backspace (3 bytes)", erase_ms);
}

// CPU share and wake-ups of the whole process over `seconds` of sleeping.
void quiet_figures(const char* what, double seconds) {
    const double cpu0 = cpu_seconds();
    const long sw0 = switches();
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double wall = since(t0);
    printf("%s (%.1f s)\n", what, wall);
    printf("  cpu share              %.3f %% of one core\n", 100.0 * (cpu_seconds() - cpu0) / wall);
    printf("  wake-ups               %.1f /s\n", static_cast<double>(switches() - sw0) / wall);
}

// What the run leaves behind, removed at the end.
std::vector<std::string> g_leftovers;

void caller_thread(std::vector<int> ports) {
    // The host waits for a call: nothing but the idle loop runs.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    quiet_figures("waiting host (idle loop)", kIdleSeconds);
    for (size_t i = 0; i < ports.size(); ++i) {
        const char* way = kvbench::kWays[i];
        double to_prompt = 0;
        std::unique_ptr<Caller> c = log_on(way, ports[i], &to_prompt);
        if (!c)
            std::exit(1);
        printf("%s: connection to first-name prompt, less %.1f s of the host's pauses: %.0f ms\n",
               way, kHostPausesS, to_prompt * 1000.0);
        if (i == 0)
            quiet_figures("a caller sitting at the menu", kIdleSeconds);
        menu_echo(way, *c);
        // Logs off without a comment; the host hangs up and waits again.
        const size_t from = c->data.size();
        c->send("G\r");
        if (c->wait_for("or [R]eturn to Korvanel?", from))
            c->send("N\r");
        c->wait_for("\x01never\x01");  // until the host has hung up
        c.reset();
    }
    std::fflush(stdout);
    for (const std::string& p : g_leftovers)
        std::filesystem::remove_all(p);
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
    dos::Dos* dos = machine.add_dos(std::make_unique<dos::Dos>());
    std::string error;
    if (dos->mount('C', site, &error) != 0 || dos->start_in(site, &error) != 0) {
        fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    line::LineSettings settings;
    settings.ssh_host_key = templ + ".key";
    g_leftovers = {site, settings.ssh_host_key};
    settings.drive_dirs = {site};
    std::unique_ptr<pc::Line> line = line::make_line(kvbench::kAllWays, &error, settings);
    if (!line) {
        fprintf(stderr, "no virtual modem: %s\n", error.c_str());
        return 1;
    }
    std::vector<int> ports;
    for (size_t i = 0; i < std::size(kvbench::kWays); ++i)
        ports.push_back(
            dynamic_cast<line::VirtualModem*>(line.get())->sides().side(i)->bound_port());
    machine.com(1).attach(std::move(line));
    pc::console().echo = [](std::string_view) {};

    std::thread caller(caller_thread, ports);
    caller.detach();
    host_main();  // ends only through the caller thread's exit
    std::filesystem::remove_all(site);
    return 0;
}
