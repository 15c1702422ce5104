// What the e2e tests that call the built host share: finding a program,
// reading a file whole, polling with a limit, starting the host headless on a
// loopback telnet line, waiting for its end, and running an expect script.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace kve2e {

namespace fs = std::filesystem;

// True when `program` is on the PATH.
bool have(const char* program);

// The whole file, or "" when it cannot be read.
std::string slurp(const fs::path& p);

// Writes `data` to `p` (replacing it).
void write_file(const fs::path& p, const std::string& data);

// `n` bytes of the same pseudo-random sequence for the same `seed`.
std::string random_bytes(size_t n, unsigned seed);

// Polls `pred` every 50 ms for at most `limit`.
template <class Pred>
bool within(std::chrono::seconds limit, Pred pred) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return pred();
}

// Starts the host headless in `site` with COM1 on a telnet line at a port of
// its choice; its output goes to top/host.out (appended) and top/host.err.
// Returns the child's pid (> 0), and sets `port` once the host has said
// where it listens (0 when it did not within 20 s).
pid_t start_telnet_host(const fs::path& top, const fs::path& site, int& port);

// Waits up to 30 s for the host's end: its exit status, -signal, or -1000
// when it still runs (then `pid` is kept, else set to -1).
int wait_host(pid_t& pid);

// Kills the host if it still runs (pid > 0) and removes the test's
// directory `top` with everything in it.
void stop_and_remove(pid_t& pid, const fs::path& top);

// The first lines every expect script starts with.
std::string expect_header(int port);

// Writes `text` and a final "exit 0" to `script`, runs it under expect with
// its output in `out`; the exit status of expect (0: the script reached its
// end).
int run_expect(const fs::path& script, const fs::path& out, const std::string& text);

}  // namespace kve2e
