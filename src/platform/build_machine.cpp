#include "platform/build_machine.h"

#include <unistd.h>

#include <climits>

#include "platform/clock.h"
#include "platform/dos_device.h"
#include "platform/line/factory.h"
#include "platform/pic8259.h"
#include "platform/terminal.h"
#include "platform/uart8250.h"

namespace pc {

std::unique_ptr<Machine> build_machine(const MachineOptions& options, const std::string& host_cwd,
                                       std::string* error) {
    auto machine = std::make_unique<Machine>(std::make_unique<RealClock>());

    Dos* dos = machine->add(std::make_unique<Dos>());
    for (const DriveOption& drive : options.drives) {
        std::string why;
        if (dos->mount(drive.letter, drive.host_dir, &why) != 0) {
            *error = "--drive " + std::string(1, drive.letter) + "=" + drive.host_dir + ": " + why;
            return nullptr;
        }
    }
    std::string why;
    if (dos->start_in(host_cwd, &why) != 0) {
        *error = "--drive: " + why;
        return nullptr;
    }

    Pic8259* pic = Pic8259::install(*machine);
    std::array<Uart8250*, kComPorts> uarts = install_com_ports(*machine, pic);
    for (int port = 0; port < kComPorts; ++port) {
        const std::string& value = options.com[port];
        if (value.empty())
            continue;
        std::unique_ptr<Line> line = make_line(value, &why);
        if (!line) {
            *error = "--com" + std::to_string(port + 1) + ": " + why;
            return nullptr;
        }
        uarts[port]->attach(std::move(line));
    }

    // Last, so that a bad option never leaves the terminal taken over.
    screen_attach(*machine, options.headless);
    return machine;
}

std::string host_working_directory() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) != nullptr ? std::string(buf) : std::string(".");
}

std::string describe_listeners(const Machine& m) {
    std::string out;
    for (int n = 0;; ++n) {
        const Uart8250* uart = m.find<Uart8250>(n);
        if (uart == nullptr)
            break;
        int port = line_listen_port(uart->line());
        if (port >= 0)
            out +=
                "COM" + std::to_string(n + 1) + " listens on port " + std::to_string(port) + "\n";
    }
    return out;
}

}  // namespace pc
