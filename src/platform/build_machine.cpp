/*
 * Assembles a PC from the options: drives, start directory, sandbox settings, COM lines, screen
 * and, at the end, the stop watch. The first option that fails stops the build with a message in
 * *error, and the half-built machine is destroyed on return. The watch's callback leads to
 * close_machine, which takes the same machine apart when the process ends. The fingerprint query
 * and the build derive their line settings through one helper, so both work from the same key
 * option and drive directories.
 */
#include "platform/build_machine.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/base/process_end.h"
#include "platform/dos/dos_device.h"
#include "platform/dos/sandbox.h"
#include "platform/line/factory.h"
#include "platform/pc/clock.h"
#include "platform/pc/pic8259.h"
#include "platform/pc/uart8250.h"
#include "platform/terminal/journal.h"
#include "platform/terminal/terminal.h"

namespace platform {

namespace {

line::LineSettings line_settings_of(const MachineOptions& options, const std::string& host_cwd) {
    line::LineSettings settings;
    settings.ssh_host_key = options.ssh_hostkey;
    settings.web_root = options.web_root;
    for (const DriveOption& drive : options.drives)
        settings.drive_dirs.push_back(drive.host_dir);
    // Without drive options the host's start directory stands in, so the list holds at least one
    // entry.
    if (options.drives.empty())
        settings.drive_dirs.push_back(host_cwd);
    return settings;
}

void close_machine(pc::Machine& m) {
    for (int n = 1; n <= pc::Machine::kComSlots; ++n) {
        // The detached line lives only as long as this if statement, so DTR drops first and the
        // line is destroyed right after; a null result is skipped.
        if (std::unique_ptr<pc::Line> line = m.com(n).detach())
            line->set_control(false, false);  // then its end gives the port back
    }
    terminal::journal_end(m.console(), m.video().cells());
    terminal::terminal_finish();
}

}  // namespace

// `error` must not be null, while `not_started` may be. The latter is written only when a line
// fails, so the caller sets it beforehand; a drive error leaves it as it was.
std::unique_ptr<pc::Machine> build_machine(const MachineOptions& options,
                                           const std::string& host_cwd, std::string* error,
                                           bool* not_started) {
    // The stop signals are ours from the start, before curses looks at them.
    base::stop_signals_install();
    auto machine = std::make_unique<pc::Machine>(std::make_unique<pc::RealClock>());

    dos::Dos* drives = machine->add_dos(std::make_unique<dos::Dos>());
    for (const DriveOption& drive : options.drives) {
        std::string why;
        if (drives->mount(drive.letter, drive.host_dir, &why) != 0) {
            *error = "--drive " + std::string(1, drive.letter) + "=" + drive.host_dir + ": " + why;
            return nullptr;
        }
    }
    std::string why;
    if (drives->start_in(host_cwd, &why) != 0) {
        *error = "--drive: " + why;
        return nullptr;
    }

    dos::SandboxSettings sandbox;
    sandbox.enabled = !options.no_sandbox;
    if (!options.bwrap.empty())
        sandbox.program = options.bwrap;
    dos::sandbox_configure(sandbox);

    line::LineSettings line_settings = line_settings_of(options, host_cwd);
    for (int port = 1; port <= kComPorts; ++port) {
        const std::string& value = options.com[static_cast<size_t>(port - 1)];
        if (value.empty()) {
            // Captures `port` by value, because the notice can run after this loop has ended.
            machine->com(port).set_unwired_notice([port] {
                std::fprintf(stderr, "korvanel: COM%d has no line: give --com%d LINE for it\n",
                             port, port);
            });
            continue;
        }
        bool line_not_started = false;
        std::unique_ptr<pc::Line> line =
            line::make_line(value, &why, line_settings, &line_not_started);
        if (!line) {
            if (not_started != nullptr)
                *not_started = line_not_started;
            *error = "--com" + std::to_string(port) + ": " + why;
            return nullptr;
        }
        machine->com(port).attach(std::move(line));
    }

    // Where callers reach the host (and the SSH host key's fingerprint),
    // before the screen takes the terminal over; --headless prints it later.
    if (!options.headless)
        std::fputs(describe_listeners(*machine).c_str(), stderr);
    // Last, so that a bad option never leaves the terminal taken over.
    // With no screen nobody can answer a page: the program is told so by its
    // environment, as a site's start-up file would.
    if (terminal::screen_attach(*machine, options.headless) == nullptr && !options.operator_watches)
        setenv(kOperatorVariable, "ABSENT", 1);
    // Attached last, so a failed build leaves no close action registered for a destroyed machine;
    // a stop signal caught earlier stays noted until the machine services the watch.
    stop_watch_attach(*machine);
    return machine;
}

void stop_watch_attach(pc::Machine& m) {
    // The lambda keeps a reference, so `m` must stay at its address while the watch exists; moving
    // the unique_ptr from build_machine does not move the Machine.
    m.add(base::stop_watch_start([&m] { close_machine(m); }));
}

int ssh_fingerprint(const MachineOptions& options, const std::string& host_cwd, std::string* text,
                    std::string* error) {
    return line::line_ssh_fingerprint(line_settings_of(options, host_cwd), text, error);
}

std::string host_working_directory() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) != nullptr ? std::string(buf) : std::string(".");
}

std::string describe_listeners(const pc::Machine& m) {
    std::string out;
    for (int n = 1; n <= pc::Machine::kComSlots; ++n) {
        int port = line::line_listen_port(m.com(n).line());
        // A negative port only skips the "listens on" text; line_describe still adds its own.
        if (port >= 0)
            out += "COM" + std::to_string(n) + " listens on port " + std::to_string(port) + "\n";
        out += line::line_describe(m.com(n).line(), "COM" + std::to_string(n) + " ");
    }
    return out;
}

}  // namespace platform
