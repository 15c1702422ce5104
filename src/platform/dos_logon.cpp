// A refused logon, told to the line of the call (see dos.h).
#include <string>

#include "platform/dos.h"
#include "platform/line/event_journal.h"
#include "platform/pc/machine.h"

void dos_report_logon_failed(const char* first_name, const char* last_name) {
    std::string names = first_name != nullptr ? first_name : "";
    names += " ";
    names += last_name != nullptr ? last_name : "";
    pc::Uart8250* uart = pc::installed() ? pc::current().program_port() : nullptr;
    if (uart == nullptr || !uart->line()->logon_failed(names))
        pc::event_logon_failed("local", names);
}

void dos_report_call_end(const char* how) {
    const std::string text = how != nullptr ? how : "";
    pc::Uart8250* uart = pc::installed() ? pc::current().program_port() : nullptr;
    if (uart == nullptr || uart->line() == nullptr || !uart->line()->call_ended(text))
        pc::event_line("call ended: local " + text);
}
