// A program the e2e tests drive on pipes: its output gathered as it comes,
// bounded waits for text or for its end.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kve2e {

// A child with its standard input and output on pipes (standard error
// joins standard output unless `err_apart`).
struct Child {
    // The program leads a process group of its own. Failures before it runs show up as exit codes:
    // 126 when `cwd` cannot be entered, 127 when execvp fails.
    Child(const std::vector<std::string>& args, const std::filesystem::path& cwd = {},
          bool err_apart = false) {
        int in_p[2], out_p[2], err_p[2];
        // O_CLOEXEC lets only the dup2 copies on 0, 1 and 2 survive execvp. Otherwise the program
        // would hold the write end of its own input and never see it end.
        EXPECT_EQ(pipe2(in_p, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(out_p, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(err_p, O_CLOEXEC), 0);
        pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            dup2(in_p[0], 0);
            dup2(out_p[1], 1);
            dup2(err_apart ? err_p[1] : out_p[1], 2);
            if (!cwd.empty() && chdir(cwd.c_str()) != 0)
                _exit(126);
            std::vector<std::string> copy = args;
            std::vector<char*> argv;
            for (auto& a : copy)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        // With the parent's copies of the write ends left open, reads would never report the end
        // of the program's output.
        close(in_p[0]);
        close(out_p[1]);
        close(err_p[1]);
        to = in_p[1];
        from = out_p[0];
        from_err = err_p[0];
        fcntl(from, F_SETFL, O_NONBLOCK);
        fcntl(from_err, F_SETFL, O_NONBLOCK);
    }
    ~Child() {
        // Once reaped, the pid may belong to another process, so only an unreaped child is
        // signalled; the negative pid reaches its whole group, helpers included.
        if (pid > 0 && !ended) {
            kill(-pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (int fd : {to, from, from_err})
            if (fd >= 0)
                close(fd);
    }
    void take() {
        take_from(from, &out_eof, &out);
        take_from(from_err, &err_eof, &err);
    }
    static void take_from(int fd, bool* eof, std::string* text) {
        char buf[8192];
        ssize_t n = 0;
        // An empty but open pipe gives -1, which ends the loop and leaves *eof false; 0 means that
        // all writers have closed.
        while (!*eof && (n = read(fd, buf, sizeof buf)) > 0)
            text->append(buf, static_cast<size_t>(n));
        if (n == 0)
            *eof = true;  // polled no more: an ended pipe is always ready
    }
    // Waits (bounded) until `pred` holds on what arrived.
    bool until(const std::function<bool()>& pred, int seconds = 20) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            take();
            if (pred())
                return true;
            // poll skips a negative fd, and its 50 ms limit lets a silent exit be noticed too.
            pollfd p[2] = {{out_eof ? -1 : from, POLLIN, 0}, {err_eof ? -1 : from_err, POLLIN, 0}};
            poll(p, 2, 50);
            if (!ended && waitpid(pid, &status, WNOHANG) == pid)
                ended = true;
            // Output written between the last take and the exit is still in the pipe, so it is
            // gathered before `pred` decides.
            if (ended) {
                take();
                return pred();
            }
        }
        return false;
    }
    bool expect(const std::string& text, int seconds = 20) {
        // Searches everything gathered so far, so text that came earlier matches at once; for a
        // repeated prompt use until with a search offset.
        return until([&] { return out.find(text) != std::string::npos; }, seconds);
    }
    void send(const std::string& text) {
        EXPECT_EQ(write(to, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    bool wait_end(int seconds = 20) {
        // The predicate never holds, so until keeps emptying the pipes, lest the child block on a
        // full one, and `ended` tells whether it finished in time.
        until([] { return false; }, seconds);
        return ended;
    }
    int exit_code() const { return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
    pid_t pid = -1;
    int to = -1, from = -1, from_err = -1;
    int status = 0;
    bool ended = false;
    bool out_eof = false, err_eof = false;
    std::string out, err;
};

// The web page in headless Chromium through tests/e2e/web/drive_page.js.
inline std::unique_ptr<Child> browse(const std::string& url, const std::string& shot,
                                     const std::vector<std::string>& steps) {
    std::string modules = std::string(KV_SOURCE_DIR) + "/web/node_modules";
    std::vector<std::string> args = {
        "env",  "NODE_PATH=" + modules,
        "node", std::string(KV_SOURCE_DIR) + "/tests/e2e/web/drive_page.js",
        url,    shot};
    args.insert(args.end(), steps.begin(), steps.end());
    return std::make_unique<Child>(args);
}

inline bool browser_present() {
    return access("/usr/bin/chromium", X_OK) == 0 &&
           std::filesystem::exists(std::string(KV_SOURCE_DIR) +
                                   "/web/node_modules/playwright-core");
}

}  // namespace kve2e
