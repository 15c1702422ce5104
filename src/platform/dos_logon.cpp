// A refused logon, told to the line of the call (see dos.h).
#include <string>

#include "platform/dos.h"
#include "platform/line/event_journal.h"
#include "platform/pc/machine.h"

namespace {

// The line of the port the program has open, or nullptr.
pc::Line* program_line() {
    pc::Uart8250* uart = pc::installed() ? pc::current().program_port() : nullptr;
    return uart != nullptr ? uart->line() : nullptr;
}

}  // namespace

void dos_report_logon_failed(const char* first_name, const char* last_name) {
    std::string names = first_name != nullptr ? first_name : "";
    names += " ";
    names += last_name != nullptr ? last_name : "";
    pc::Line* line = program_line();
    if (line == nullptr || !line->logon_failed(names))
        line::event_logon_failed("local", names);
}

void dos_report_call_end(const char* how) {
    pc::Line* line = program_line();
    const std::string origin = line != nullptr ? line->call_origin() : "";
    line::event_line("call ended: " + (origin.empty() ? std::string("local") : origin) + " " +
                     (how != nullptr ? how : ""));
}
