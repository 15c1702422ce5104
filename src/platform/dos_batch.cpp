#include "platform/dos_batch.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/dos_device.h"
#include "platform/dos/sandbox.h"
#include "platform/line/lend.h"
#include "platform/pc/machine.h"
#include "platform/pc/uart8250.h"
#include "platform/state_reset.h"

namespace {

constexpr const char* kShell = "/bin/sh";
// Two characters at 50 bit/s, the slowest rate a UART is set to.
constexpr int64_t kFinishMs = 400;
constexpr const char* kNotRun =
    "\r\nNot run: the sandbox for callers' programs cannot be set up here.\r\n";

BatchRunner test_runner;
DosHomeGuard home_guard = nullptr;

// The UART shifts out what it still holds by itself, as the hardware does
// within two character times, before the child program writes to the line:
// the end of what the caller was told comes before the child's first bytes.
void let_transmitter_finish(pc::Uart8250& uart) {
    pc::Machine& m = pc::current();
    const int64_t until = m.clock().peek_ms() + kFinishMs;
    while (!uart.transmitter_empty() && m.clock().peek_ms() < until)
        m.service();
}

// The host's own files of the home directory, as the guard judges them.
void keep_home_files(dos::Dos& dos, dos::SandboxView* view) {
    dos::DosResolved home;
    if (home_guard == nullptr || dos.resolve_home(&home) != 0)
        return;
    const std::string dir = dos.host_path(home);
    view->frozen_dir = dir;
    for (const dos::DosDirEntry& e : dos.list(home.self.get())) {
        const int guard = home_guard(e.dos_name.c_str());
        struct stat st {};
        if (guard == kDosGuardNone ||
            fstatat(home.self.get(), e.host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode))
            continue;
        const std::string path = (dir == "/" ? "" : dir) + "/" + e.host_name;
        (guard == kDosGuardHidden ? view->hidden : view->read_only).push_back(path);
    }
}

// What the programs may see: the drives; for a caller below the operator's
// level neither the host's own files nor a change to the running script.
dos::SandboxView caller_view(dos::Dos& dos, const std::string& script, const std::string& cwd,
                             int flags) {
    dos::SandboxView view;
    view.drives = dos.roots();
    view.cwd = cwd;
    view.errors_to_output = (flags & kBatchShell) != 0;
    if ((flags & kBatchTrusted) == 0) {
        keep_home_files(dos, &view);
        view.read_only.push_back(script);
    }
    return view;
}

// Runs argv in the sandbox on `line`; the child's result, or -1 when
// nothing ran (the caller and standard error are told why).
int run_confined(pc::Line* line, const std::vector<std::string>& argv, const std::string& cwd,
                 int flags, pc::ChildOptions options) {
    dos::Dos* dos = dos::dos_device();
    dos::SandboxLaunch launch;
    bool ended = false;
    bool started = false;
    int result = -1;
    if (dos != nullptr &&
        dos::sandbox_prepare(caller_view(*dos, argv[1], cwd, flags), argv, &launch) == 0) {
        // What bwrap says goes to the operator; inside, a shell's errors
        // join its output.
        options.stderr_to_line = false;
        for (const base::UniqueFd& fd : launch.fds)
            options.extra_fds.push_back(fd.get());
        options.last_words = [&] {
            ended = true;
            started = dos::sandbox_started(launch);
            return std::string(started ? "" : kNotRun);
        };
        result = line::line_run_child(line, launch.argv, options);
        if (!ended)
            return -1;  // the line could not be lent
    }
    if (started)
        return result;
    std::fprintf(stderr,
                 "korvanel: %s not run: %s could not set up the sandbox for callers' "
                 "programs\n",
                 argv[1].c_str(), dos::sandbox_settings().program.c_str());
    std::fflush(stderr);
    return -1;
}

int run(const std::vector<std::string>& argv, const std::string& cwd, int flags) {
    pc::Uart8250* uart = pc::current().program_port();
    if (uart != nullptr)
        let_transmitter_finish(*uart);
    if (test_runner)
        return test_runner(argv, cwd, flags);
    if (uart == nullptr)
        return -1;
    pc::ChildOptions options;
    options.cwd = cwd;
    options.shell = (flags & kBatchShell) != 0;
    options.stderr_to_line = options.shell;
    if (!dos::sandbox_settings().enabled)
        return line::line_run_child(uart->line(), argv, options);
    return run_confined(uart->line(), argv, cwd, flags, options);
}

bool ends_with_bat(const std::string& word) {
    if (word.size() < 4)
        return false;
    std::string ext = word.substr(word.size() - 4);
    for (char& c : ext)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return ext == ".BAT";
}

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

template struct ResetFresh<test_runner, home_guard>;

void batch_set_runner(BatchRunner runner) {
    test_runner = std::move(runner);
}

void dos_set_home_guard(DosHomeGuard guard) {
    home_guard = guard;
}

int dos_run_batch(const char* const argv[], int flags) {
    if (argv == nullptr || argv[0] == nullptr || !ends_with_bat(argv[0]))
        return -1;
    std::string script;
    std::string cwd;
    if (dos_host_path(argv[0], &script) != 0 || dos_host_path(".", &cwd) != 0)
        return -1;
    std::vector<std::string> words = {kShell, script};
    for (const char* const* a = argv + 1; *a != nullptr; ++a)
        words.emplace_back(*a);
    return run(words, cwd, flags);
}

int dos_system(const char* command, int flags) {
    if (command == nullptr)
        return -1;
    std::vector<std::string> words;
    for (const char* p = command; *p != '\0';) {
        while (*p != '\0' && blank(*p))
            ++p;
        const char* start = p;
        while (*p != '\0' && !blank(*p))
            ++p;
        if (p > start)
            words.emplace_back(start, p);
    }
    if (words.empty())
        return -1;
    std::string first = words[0];
    for (char& c : first)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    // The console is the operator's again as soon as a child has ended.
    if (first == "CTTY")
        return words.size() == 2 ? 0 : -1;
    std::vector<const char*> argv;
    for (const auto& w : words)
        argv.push_back(w.c_str());
    argv.push_back(nullptr);
    return dos_run_batch(argv.data(), flags);
}
