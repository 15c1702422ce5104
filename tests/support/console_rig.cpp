/*
 * Fills the process-wide host records with the state of a logged-on call, then lets a test run
 * host code under a time budget and look at what reached the line and the screen. The constructor
 * keeps the first user entry and the count before it replaces them, and the destructor puts them
 * back.
 */
#include "support/console_rig.h"

#include <cstring>

#include "config/tables.h"
#include "platform/dos_shell.h"

namespace kvtest {

namespace {

// The user table stores this account's address, so it has to outlive the rig.
UserAccount mary = {"Mary", "Jones", "SECRET", 5, "MARYJONE"};

}  // namespace

ConsoleRig::ConsoleRig(bool local, int32_t rate)
    : host(rate), line(host.line), video(pc::video()), keys(pc::keyboard()) {
    line.set_lines(pc::kLineDCD, true);
    pc::console().echo = [this](std::string_view text) { echoed.append(text); };
    call_state.local_call = local ? 1 : 0;
    call_state.expert_mode = 0;
    call_state.user_index = 0;
    saved_user = host_config.users[0];
    saved_count = host_config.user_count;
    host_config.users[0] = &mary;
    host_config.user_count = 1;
    host_config.chat_enabled = 1;
    std::memset(&message_draft, 0, sizeof message_draft);
}

ConsoleRig::~ConsoleRig() {
    call_state.local_call = 0;
    call_state.expert_mode = 0;
    host_config.users[0] = saved_user;
    host_config.user_count = saved_count;
    spawn_set_command(nullptr);
}

bool ConsoleRig::run(const std::function<void()>& body, int64_t budget_ms) {
    return host.tm.run_within(budget_ms, body);
}

const std::string& ConsoleRig::sent() {
    com_drain(host.port);
    // The condition is never true, so the full 20 ms of virtual time pass. A byte at 9600 takes
    // about 1 ms and at 2400 about 4 ms. Each call therefore moves the clock on.
    host.tm.run_until([] { return false; }, 20);  // the last byte leaves the UART
    return line.from_uart();
}

std::vector<int64_t> ConsoleRig::sent_times(uint8_t byte) const {
    std::vector<int64_t> times;
    for (const auto& b : line.transcript()) {
        if (!b.to_uart && b.value == byte)
            times.push_back(b.at_ms);
    }
    return times;
}

std::function<void(ScriptedLine&)> ConsoleRig::key_step(uint8_t scan) {
    return [scan](ScriptedLine&) { pc::keyboard().push_extended(scan); };
}

std::string ConsoleRig::row_text(int row) const {
    std::string s;
    // A cell is two bytes, the character first, and a row is 160 bytes: row 2 with c = 3 reads
    // offset 160 + 6 = 166.
    for (int c = 0; c < pc::Video::kCols; ++c)
        s.push_back(static_cast<char>(video.cells()[(row - 1) * 160 + c * 2]));
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

}  // namespace kvtest
