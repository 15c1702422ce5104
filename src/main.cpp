// Machine options -> build the Machine -> run the host -> exit status.
#include <cstdio>
#include <memory>
#include <string>

#include "host/host_control.h"
#include "platform/base/process_end.h"
#include "platform/build_machine.h"
#include "platform/line/event_journal.h"
#include "platform/options.h"
#include "platform/pc/machine.h"
#include "platform/terminal/terminal.h"

namespace {
constexpr int kExitNormal = 0;
constexpr int kExitAborted = 1;
constexpr int kExitBadOptions = 2;

}  // namespace

int main(int argc, char** argv) {
    platform::MachineOptions options;
    std::string error;
    if (platform::parse_options(argc, argv, &options, &error) != 0) {
        std::fprintf(stderr, "korvanel: %s\n", error.c_str());
        return kExitBadOptions;
    }
    if (options.help) {
        std::fputs(platform::options_usage(), stdout);
        return kExitNormal;
    }
    if (options.version) {
        std::printf("korvanel %s\n", KV_VERSION);
        return kExitNormal;
    }
    if (options.ssh_fingerprint) {
        std::string text;
        if (platform::ssh_fingerprint(options, platform::host_working_directory(), &text, &error) !=
            0) {
            std::fprintf(stderr, "korvanel: --ssh-fingerprint: %s\n", error.c_str());
            return kExitAborted;
        }
        std::printf("%s\n", text.c_str());
        return kExitNormal;
    }
    bool not_started = false;
    std::unique_ptr<pc::Machine> machine =
        platform::build_machine(options, platform::host_working_directory(), &error, &not_started);
    if (!machine) {
        std::fprintf(stderr, "korvanel: %s\n", error.c_str());
        return not_started ? kExitAborted : kExitBadOptions;
    }
    if (options.headless)
        std::fputs(platform::describe_listeners(*machine).c_str(), stderr);
    pc::install(machine.get());
    int aborted = host_main();
    // The program ended by itself; after a stop request it honoured, the
    // run counts as interrupted.
    int status = base::finish_process(aborted != 0 ? kExitAborted : kExitNormal);
    // A host that ran and ended by itself says so; an aborted start and a
    // signal have said why already.
    if (status == kExitNormal)
        line::event_line("host ended: status 0");
    pc::install(nullptr);
    return status;
}
