/*
 * Runs the host as a forked child and learns its port from its own error output, polling host.err
 * until the listening line appears. The pid then passes by reference through waiting and clean-up,
 * which set it to -1 once the process is reaped, so that it is not signalled afterwards. Expect
 * scripts are written to a file, run through the shell and judged by exit status.
 */
#include "e2e/e2e_host.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

namespace kve2e {

bool have(const char* program) {
    std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const fs::path& p, const std::string& data) {
    std::ofstream(p, std::ios::binary) << data;
}

std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng());
    return s;
}

pid_t start_telnet_host(const fs::path& top, const fs::path& site, int& port) {
    const fs::path err = top / "host.err";
    std::error_code ec;
    // A host.err left by an earlier start holds that host's port line, which the poll below could
    // take for the new one.
    fs::remove(err, ec);
    port = 0;
    pid_t pid = fork();
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        int out_fd = open((top / "host.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        if (chdir(site.c_str()) != 0)
            _exit(126);
        execl(KV_BINARY, KV_BINARY, "--headless", "--com1", "telnet:127.0.0.1:0",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid <= 0)
        return pid;
    const std::string marker = "COM1 listens on port ";
    // On a timeout the pid still goes back, with port 0, so the caller can stop the host.
    if (!within(std::chrono::seconds(20),
                [&] { return slurp(err).find(marker) != std::string::npos; }))
        return pid;
    std::string text = slurp(err);
    // stoi stops at the first non-digit, so "port 4021\n" gives 4021.
    port = std::stoi(text.substr(text.find(marker) + marker.size()));
    return pid;
}

int wait_host(pid_t& pid) {
    int status = 0;
    bool ended =
        within(std::chrono::seconds(30), [&] { return waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended)
        return -1000;
    pid = -1;
    // Exit status 1 gives 1; an end by SIGKILL gives -9.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

std::string expect_header(int port) {
    return "set timeout 40\nset port " + std::to_string(port) +
           "\nlog_user 0\nproc fail {what} { puts \"FAILED at $what\"; exit 1 }\n";
}

int run_expect(const fs::path& script, const fs::path& out, const std::string& text) {
    // The temporary stream closes at the end of this statement, so the script is written out
    // before expect reads it.
    std::ofstream(script) << text << "exit 0\n";
    std::string cmd = "expect -f " + script.string() + " > " + out.string() + " 2>&1";
    int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void stop_and_remove(pid_t& pid, const fs::path& top) {
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    std::error_code ec;
    // `top` is still empty when a test's set-up was skipped before it made its directory.
    if (!top.empty())
        fs::remove_all(top, ec);
}

}  // namespace kve2e
