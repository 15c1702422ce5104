#include "platform/spawn.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/terminal.h"

extern char** environ;

namespace {

std::string command_override;
bool has_override = false;

constexpr const char* kFallbackShell = "/bin/sh";

// While the child runs, keyboard signals belong to it: the host ignores
// them as system() does, and puts its own handlers back afterwards.
struct IgnoreKeyboardSignals {
    struct sigaction old_int {};
    struct sigaction old_quit {};
    IgnoreKeyboardSignals() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGINT, &ignore, &old_int);
        sigaction(SIGQUIT, &ignore, &old_quit);
    }
    ~IgnoreKeyboardSignals() {
        sigaction(SIGINT, &old_int, nullptr);
        sigaction(SIGQUIT, &old_quit, nullptr);
    }
    IgnoreKeyboardSignals(const IgnoreKeyboardSignals&) = delete;
    IgnoreKeyboardSignals& operator=(const IgnoreKeyboardSignals&) = delete;
};

int run_child(char* const argv[]) {
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0)
        return -1;
    // The child gets default keyboard signals and an empty signal mask.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    sigaddset(&defaults, SIGPIPE);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return 0;  // how the shell ended is the operator's business
}

}  // namespace

void spawn_set_command(const char* command) {
    has_override = command != nullptr;
    command_override = command != nullptr ? command : "";
}

int dos_spawn_shell(const char* notice) {
    std::string command = command_override;
    const bool scripted = has_override;
    std::string shell = kFallbackShell;
    if (!scripted) {
        const char* user_shell = std::getenv("SHELL");
        if (user_shell != nullptr && user_shell[0] != '\0')
            shell = user_shell;
    }

    const bool on_terminal = pc::terminal_active();
    pc::terminal_suspend();
    if (notice != nullptr && on_terminal) {
        std::fputs(notice, stdout);
        std::fputs("\n", stdout);
    }
    std::fflush(stdout);
    std::fflush(stderr);

    int result = -1;
    {
        IgnoreKeyboardSignals quiet;
        if (scripted) {
            char sh[] = "/bin/sh";
            char dash_c[] = "-c";
            char* argv[] = {sh, dash_c, command.data(), nullptr};
            result = run_child(argv);
        } else {
            char* argv[] = {shell.data(), nullptr};
            result = run_child(argv);
            if (result != 0 && shell != kFallbackShell) {
                std::string fallback = kFallbackShell;
                char* fallback_argv[] = {fallback.data(), nullptr};
                result = run_child(fallback_argv);
            }
        }
    }
    pc::terminal_resume();
    return result;
}
