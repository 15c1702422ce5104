/*
 * Plays a modem on top of a scripted line: what the host writes is gathered into commands while
 * offline and kept as the caller's view while online. The line's byte and control callbacks drive
 * it, and the replaceable reply function decides each answer. Three pluses in a row lead back to
 * command mode with the carrier left on.
 */
#include "support/sim_modem.h"

#include <cctype>

namespace kvtest {

namespace {
constexpr int64_t kPacedGapMs = 40;
}

// The callbacks capture this, so the modem must stay alive for as long as the line may call them.
SimModem::SimModem(ScriptedLine& line, const pc::Clock& clock) : line_(line), clock_(clock) {
    reply = [this](const Command& c) { return default_reply(c); };
    line_.on_byte = [this](ScriptedLine&, uint8_t b) { on_byte(b); };
    line_.on_control = [this](ScriptedLine&, bool dtr, bool) { on_dtr(dtr); };
}

std::string SimModem::default_reply(const Command& c) {
    std::string upper;
    for (char ch : c.text)
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Tested before plain AT, which would match ATA as well.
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
        // A command of one character has no gap to measure and counts as not paced.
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
    // One short gap marks the whole command: bytes at 0, 40 and 70 ms fail on the last gap of 30.
    if (!command_.empty() && now - last_byte_ms_ < kPacedGapMs)
        command_paced_ = false;
    last_byte_ms_ = now;
    command_.push_back(static_cast<char>(b));
}

}  // namespace kvtest
