#include "platform/build_machine.h"

#include "platform/clock.h"
#include "platform/dos_device.h"
#include "platform/terminal.h"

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

    screen_attach(*machine, options.headless);

    // The 8259, the four UART slots and the lines named by --comN are
    // attached here once those devices exist.
    return machine;
}

}  // namespace pc
