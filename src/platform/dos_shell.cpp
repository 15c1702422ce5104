#include "platform/dos_shell.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/base/process_end.h"
#include "platform/base/spawn.h"
#include "platform/dos.h"
#include "platform/state_reset.h"
#include "platform/terminal/terminal.h"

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

// Runs the operator's shell and waits for its end: 0, or -1 when it could
// not be started (how the shell ended is the operator's business).
int run_shell(std::vector<std::string> argv) {
    base::ChildLaunch launch;
    launch.argv = std::move(argv);
    const base::Launched child = base::spawn_child(launch);
    if (child.pid < 0)
        return -1;
    base::stop_aware_wait(child.pid, false);  // a stop request hangs the shell up
    return child.exec_error == 0 ? 0 : -1;    // how the shell ended is the operator's business
}

}  // namespace

template struct ResetFresh<command_override, has_override>;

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

    const bool on_terminal = terminal::terminal_active();
    terminal::terminal_suspend();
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
            result = run_shell({kFallbackShell, "-c", command});
        } else {
            result = run_shell({shell});
            if (result != 0 && shell != kFallbackShell)
                result = run_shell({kFallbackShell});
        }
    }
    terminal::terminal_resume();
    return result;
}
