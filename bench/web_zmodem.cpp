// Figures for ZModem downloads through the built host's D command and the
// demo site's ZDOWN.BAT (lrzsz's sz), COM1 at the demo's 38400 bit/s, on
// 127.0.0.1:
//  - lrzsz's rz at the caller's end of the telnet way in;
//  - the web page's ZModem (zmodem.js) in headless Chromium through the
//    page's WebSocket, driven by tests/e2e/web/drive_page.js.
// A file of random bytes (8 MiB, or the MiB given as the argument) is
// fetched three times each way in one call; each time runs from the
// protocol choice to the complete file on the caller's side. Prints the
// best and the median of each way; nothing is asserted.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "support/telnet_relay.h"

namespace fs = std::filesystem;

namespace {

using kvbench::Clock;
constexpr int kRounds = 3;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Runs argv with standard input and output on `in` and `out` (-1: none),
// standard error to `err` (-1: /dev/null), in `dir`; the pid.
pid_t spawn(const std::vector<std::string>& argv, int in, int out, int err, const fs::path& dir) {
    pid_t pid = fork();
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDWR);
        dup2(in >= 0 ? in : null_fd, 0);
        dup2(out >= 0 ? out : null_fd, 1);
        dup2(err >= 0 ? err : null_fd, 2);
        if (!dir.empty() && chdir(dir.c_str()) != 0)
            _exit(126);
        std::vector<std::string> copy = argv;
        std::vector<char*> args;
        for (auto& a : copy)
            args.push_back(a.data());
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

int wait_exit(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The caller's end of the telnet way in, read byte by byte so that nothing
// meant for rz is taken.
class TelnetCaller {
  public:
    bool dial(int port) {
        int net = kvbench::dial(port);
        int pair[2];
        if (net < 0 || socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
            return false;
        fd_ = pair[1];
        relay_ = std::make_unique<kvtest::Relay>(net, pair[0], true);
        return true;
    }
    ~TelnetCaller() {
        relay_.reset();
        if (fd_ >= 0)
            close(fd_);
    }
    void send(const std::string& s) {
        if (write(fd_, s.data(), s.size()) != static_cast<ssize_t>(s.size()))
            std::exit(1);
    }
    bool expect(const std::string& mark) {
        std::string seen;
        for (auto end = Clock::now() + std::chrono::seconds(60); Clock::now() < end;) {
            char c = 0;
            if (read(fd_, &c, 1) != 1)
                return false;
            seen.push_back(c);
            if (seen.size() >= mark.size() &&
                seen.compare(seen.size() - mark.size(), mark.size(), mark) == 0)
                return true;
        }
        return false;
    }
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
    std::unique_ptr<kvtest::Relay> relay_;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void report(const char* way, const std::vector<double>& seconds, size_t bytes) {
    const double best = *std::min_element(seconds.begin(), seconds.end());
    std::printf("%-38s best %7.3f s (%8.1f KiB/s), median %7.3f s\n", way, best,
                static_cast<double>(bytes) / 1024.0 / best, median(seconds));
}

// Three downloads with rz over telnet; the seconds of each, or empty.
std::vector<double> over_telnet(int port, const fs::path& into, const std::string& data) {
    std::vector<double> took;
    TelnetCaller c;
    if (!c.dial(port) || !c.expect("Enter First Name : "))
        return {};
    c.send("Alice Walker apple\r");
    if (!c.expect("Press <ENTER> to Continue..."))
        return {};
    c.send("\r");
    for (int i = 0; i < kRounds; ++i) {
        if (!c.expect("Select : "))
            return {};
        c.send("D BENCH.BIN\r");
        if (!c.expect("Enter a number : "))
            return {};
        const auto start = Clock::now();
        c.send("3\r");
        if (!c.expect("Start your Download\r\n"))
            return {};
        pid_t rz = spawn({"rz", "-b", "-q", "-y"}, c.fd(), c.fd(), -1, into);
        if (wait_exit(rz) != 0 || slurp(into / "BENCH.BIN") != data)
            return {};
        took.push_back(kvbench::seconds_since(start));
        fs::remove(into / "BENCH.BIN");
        if (!c.expect("Press <ENTER> to Continue..."))
            return {};
        c.send("\r");
    }
    c.expect("Select : ");
    c.send("G\r");
    c.expect("eturn to Korvanel?");
    c.send("N\r");
    c.expect("Goodbye");
    return took;
}

// What drive_page.js printed when step `n` was done: its time and the
// WebSocket messages (and their bytes) the page had had by then.
struct StepMark {
    double ms = 0;
    double frames = 0;
    double bytes = 0;
};

bool step_mark(const std::string& text, size_t n, StepMark* mark) {
    std::smatch m;
    const std::regex line("step " + std::to_string(n) +
                          " done at (\\d+) frames (\\d+) bytes (\\d+)");
    if (!std::regex_search(text, m, line))
        return false;
    *mark = {std::stod(m[1]), std::stod(m[2]), std::stod(m[3])};
    return true;
}

// Three downloads through the page; the seconds of each, or empty. The
// messages of the last one and their bytes in *frames and *frame_bytes.
std::vector<double> through_page(const std::string& url, const fs::path& into,
                                 const std::string& data, double* frames, double* frame_bytes) {
    std::vector<std::string> args = {"env",
                                     "KV_STEP_TIMES=1",
                                     "NODE_PATH=" KV_SOURCE_DIR "/web/node_modules",
                                     "node",
                                     KV_SOURCE_DIR "/tests/e2e/web/drive_page.js",
                                     url,
                                     "",
                                     "next:Enter First Name",
                                     "type:Alice Walker apple\\r",
                                     "next:Press <ENTER> to Continue",
                                     "type:\\r",
                                     "next:Select : "};
    // The choice's step, and the step that sees the page hold the whole file
    // (as rz has it when it ends; the browser then saves it on its own).
    std::vector<std::pair<size_t, size_t>> marks;
    for (int i = 0; i < kRounds; ++i) {
        // A name of its own each time, so that the line's text from the last
        // one does not count.
        const std::string name = "BENCH" + std::to_string(i) + ".BIN";
        args.insert(args.end(), {"type:D " + name + "\\r", "next:Enter a number : ", "type:3\\r"});
        const size_t choice = args.size() - 1 - 7;
        args.push_back("transfer:Received " + name);
        marks.push_back({choice, args.size() - 1 - 7});
        args.push_back("download:" + (into / ("page" + std::to_string(i) + ".bin")).string());
        args.insert(args.end(), {"next:Press <ENTER> to Continue", "type:\\r", "next:Select : "});
    }
    args.insert(args.end(), {"type:G\\r", "next:eturn to Korvanel?", "type:N\\r",
                             "status:The call has ended."});
    const fs::path out = into / "page.out";
    int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t page = spawn(args, -1, out_fd, out_fd, {});
    close(out_fd);
    if (wait_exit(page) != 0) {
        std::fprintf(stderr, "bench: the page failed:\n%s\n", slurp(out).c_str());
        return {};
    }
    const std::string text = slurp(out);
    std::vector<double> took;
    for (size_t i = 0; i < marks.size(); ++i) {
        if (slurp(into / ("page" + std::to_string(i) + ".bin")) != data)
            return {};
        StepMark a;
        StepMark b;
        if (!step_mark(text, marks[i].first, &a) || !step_mark(text, marks[i].second, &b))
            return {};
        took.push_back((b.ms - a.ms) / 1000.0);
        *frames = b.frames - a.frames;
        *frame_bytes = b.bytes - a.bytes;
    }
    return took;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t mib = argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 8;
    char tmpl[] = "/tmp/kv_bench_zmodem_XXXXXX";
    const fs::path top = mkdtemp(tmpl);
    const fs::path site = top / "site";
    fs::copy(fs::path(KV_SOURCE_DIR) / "examples/demo", site, fs::copy_options::recursive);
    std::string data(mib << 20, '\0');
    std::mt19937 rng(7);
    for (char& ch : data)
        ch = static_cast<char>(rng());
    std::ofstream(site / "FILES/BENCH.BIN", std::ios::binary) << data;
    for (int i = 0; i < kRounds; ++i)
        fs::create_hard_link(site / "FILES/BENCH.BIN",
                             site / "FILES" / ("BENCH" + std::to_string(i) + ".BIN"));
    fs::create_directories(top / "caller");

    const fs::path err_path = top / "host.err";
    int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t host = spawn({KV_BINARY, "--headless", "--drive", "C=" + site.string(), "--com1",
                        "telnet:127.0.0.1:0,web:127.0.0.1:0"},
                       -1, -1, err_fd, site);
    close(err_fd);
    std::smatch m;
    std::string err;
    int telnet_port = 0;
    std::string url;
    for (auto end = Clock::now() + std::chrono::seconds(20); Clock::now() < end && url.empty();) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        err = slurp(err_path);
        if (std::regex_search(err, m, std::regex(R"(COM1 telnet 127\.0\.0\.1:(\d+))")))
            telnet_port = std::stoi(m[1]);
        if (std::regex_search(err, m, std::regex(R"(COM1 web page (http://\S+/))")))
            url = m[1];
    }
    int status = 1;
    if (telnet_port > 0 && !url.empty()) {
        std::printf("ZModem download of %zu MiB through D and ZDOWN.BAT, COM1 at 38400 bit/s\n",
                    mib);
        const std::vector<double> telnet = over_telnet(telnet_port, top / "caller", data);
        // The line is free again once the host has logged the call off.
        for (auto end = Clock::now() + std::chrono::seconds(30);
             Clock::now() < end &&
             slurp(site / "KORVANEL.LOG").find("\tOff ") == std::string::npos;)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        double frames = 0;
        double frame_bytes = 0;
        const std::vector<double> page =
            through_page(url, top / "caller", data, &frames, &frame_bytes);
        if (!telnet.empty())
            report("sz -> rz over telnet", telnet, data.size());
        if (!page.empty()) {
            report("sz -> the web page (zmodem.js)", page, data.size());
            std::printf("the page's socket delivered %.0f messages of %.0f bytes on average\n",
                        frames, frames > 0 ? frame_bytes / frames : 0.0);
        }
        if (!telnet.empty() && !page.empty()) {
            const double t = *std::min_element(telnet.begin(), telnet.end());
            const double p = *std::min_element(page.begin(), page.end());
            std::printf("the page takes %.1f %% of the time rz takes (best against best)\n",
                        100.0 * p / t);
            status = 0;
        }
    } else {
        std::fprintf(stderr, "bench: the host did not start:\n%s\n", err.c_str());
    }
    kill(host, SIGTERM);
    waitpid(host, nullptr, 0);
    fs::remove_all(top);
    return status;
}
