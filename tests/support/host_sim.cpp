#include "support/host_sim.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>

#include "config/tables.h"
#include "config/tables_alloc.h"
#include "host/host_control.h"
#include "platform/conio.h"
#include "platform/pc/keyboard.h"

namespace kvtest {

const char* const kSimConfig =
    "PORT:1\nBAUD:9600\nRINGBACK:N\nRESET:ATZ\nINIT:AT&F&C1&D2\nCARRIER:Y\nLOG:Y\n"
    "START:C:\\FILES\nVIEW:1\nBOOT:10\n"
    "USER:Mary Jones secret 5\nUSER:Sam Sysop root 10\nUSER:Vic Low none 0\n";

namespace {
constexpr int64_t kPacedGapMs = 40;
}

SimModem::SimModem(ScriptedLine& line, const pc::Clock& clock) : line_(line), clock_(clock) {
    reply = [this](const Command& c) { return default_reply(c); };
    line_.on_byte = [this](ScriptedLine&, uint8_t b) { on_byte(b); };
    line_.on_control = [this](ScriptedLine&, bool dtr, bool) { on_dtr(dtr); };
}

std::string SimModem::default_reply(const Command& c) {
    std::string upper;
    for (char ch : c.text)
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (upper.rfind("ATA", 0) == 0) {
        connect();
        return "\r\n" + connect_message + "\r\n";
    }
    if (upper.rfind("AT", 0) == 0)
        return "\r\nOK\r\n";
    return "";
}

void SimModem::connect() {
    online_ = true;
    pluses_ = 0;
    line_.set_lines(pc::kLineDCD, true);
}

void SimModem::caller_hangs_up() {
    if (!online_)
        return;
    online_ = false;
    line_.set_lines(pc::kLineDCD, false);
    line_.push("\r\nNO CARRIER\r\n");
}

void SimModem::on_dtr(bool dtr) {
    if (dtr_ && !dtr && online_) {
        ++dtr_hangups_;
        online_ = false;
        line_.set_lines(pc::kLineDCD, false);
    }
    dtr_ = dtr;
}

void SimModem::on_byte(uint8_t b) {
    const int64_t now = clock_.peek_ms();
    if (online_) {
        caller_view_.push_back(static_cast<char>(b));
        pluses_ = b == '+' ? pluses_ + 1 : 0;
        if (pluses_ == 3) {
            online_ = false;  // the call stays up; commands are taken again
            line_.push("\r\nOK\r\n");
        }
        return;
    }
    if (b == '\n')
        return;
    if (b == '\r') {
        Command c{command_, command_paced_ && command_.size() > 1, now};
        command_.clear();
        command_paced_ = true;
        if (c.text.empty())
            return;
        commands_.push_back(c);
        std::string answer = reply(c);
        if (!answer.empty())
            line_.push(answer);
        return;
    }
    if (!command_.empty() && now - last_byte_ms_ < kPacedGapMs)
        command_paced_ = false;
    last_byte_ms_ = now;
    command_.push_back(static_cast<char>(b));
}

HostSim::HostSim(const std::string& cfg, int64_t start_ms)
    : tm(start_ms), drive(tm.machine(), "C"), line(tm.attach_line(1)), modem(line, tm.clock()) {
    setenv("TZ", "UTC0", 1);
    tzset();
    std::string error;
    EXPECT_EQ(drive.dos().start_in(drive.host("C"), &error), 0) << error;
    pc::console().echo = [this](std::string_view text) { echoed.append(text); };
    pc::console().journal.sink = [this](std::string_view text) { journal.append(text); };
    tables_release();
    host_config = HostConfig{};
    call_state = CallState{};
    message_draft = MessageDraft{};
    drive.make_dir("C/FILES");
    put("KORVANEL.CFG", cfg);
}

HostSim::~HostSim() {
    call_state.port = nullptr;
    call_state.call_record = nullptr;
    tables_release();
}

bool HostSim::run(int64_t budget_ms) {
    return tm.run_within(budget_ms, [this] { result = host_main(); });
}

bool HostSim::exists(const std::string& rel) const {
    return std::filesystem::exists(drive.host("C/" + rel));
}

std::function<void(ScriptedLine&)> HostSim::key(uint8_t code) {
    return [code](ScriptedLine&) { pc::keyboard().push(code); };
}

std::function<void(ScriptedLine&)> HostSim::keys(const std::string& text) {
    return [text](ScriptedLine&) { pc::keyboard().push_text(text); };
}

std::string log_shape(const std::string& log) {
    static const std::regex stamp("[A-Z][a-z]{2} [A-Z][a-z]{2} \\d\\d \\d\\d:\\d\\d:\\d\\d \\d{4}");
    return std::regex_replace(log, stamp, "<T>");
}

}  // namespace kvtest
