#include "platform/line/hayes.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/line/line.h"

namespace pc {

namespace {

constexpr uint8_t kCR = 0x0D;
constexpr uint8_t kLF = 0x0A;

// S registers this modem gives a meaning to.
enum SReg : int {
    kSAutoAnswer = 0,
    kSRingCount = 1,
    kSEscapeChar = 2,
    kSCarriageReturn = 3,
    kSLineFeed = 4,
    kSBackspace = 5,
    kSGuardTime = 12,  // fiftieths of a second
};

struct NumericConnect {
    int32_t rate;
    int code;
};
// Numeric result for "CONNECT <rate>" (the classic Hayes codes, extended).
constexpr NumericConnect kNumericConnect[] = {
    {300, 1},    {1200, 5},   {2400, 10},  {4800, 11},  {9600, 12},  {7200, 13},
    {12000, 14}, {14400, 15}, {19200, 16}, {38400, 17}, {57600, 18}, {115200, 19},
};

const char* const kInfoText = "Korvanel virtual modem";

// Reads a decimal number at line[i]; returns `missing` when there is none.
int read_number(const std::string& line, size_t& i, int missing) {
    if (i >= line.size() || !std::isdigit(static_cast<unsigned char>(line[i])))
        return missing;
    int value = 0;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) {
        if (value < 100000)
            value = value * 10 + (line[i] - '0');
        ++i;
    }
    return value;
}

}  // namespace

HayesModem::Profile HayesModem::factory_profile() {
    Profile p;
    p.s[kSAutoAnswer] = 0;
    p.s[kSEscapeChar] = '+';
    p.s[kSCarriageReturn] = kCR;
    p.s[kSLineFeed] = kLF;
    p.s[kSBackspace] = 0x08;
    p.s[6] = 2;
    p.s[7] = 50;
    p.s[8] = 2;
    p.s[9] = 6;
    p.s[10] = 14;
    p.s[kSGuardTime] = 50;
    return p;
}

HayesModem::HayesModem(ModemNetwork* net, HayesOptions options) : net_(net), options_(options) {}

int32_t HayesModem::connect_rate() const {
    return options_.report_rate > 0 ? options_.report_rate : dte_rate_;
}

int64_t HayesModem::guard_ms() const {
    return int64_t{profile_.s[kSGuardTime]} * 20;
}

void HayesModem::emit(const std::string& text) {
    to_dte_.insert(to_dte_.end(), text.begin(), text.end());
}

void HayesModem::result(Result code) {
    if (profile_.quiet)
        return;
    if (profile_.verbose) {
        static const char* const kText[] = {"OK", "CONNECT", "RING", "NO CARRIER", "ERROR"};
        std::string text = kText[static_cast<int>(code)];
        if (code == Result::kConnect)
            text += " " + std::to_string(connect_rate());
        emit("\r\n" + text + "\r\n");
        return;
    }
    int number = static_cast<int>(code);
    if (code == Result::kConnect) {
        for (const auto& c : kNumericConnect) {
            if (c.rate == connect_rate())
                number = c.code;
        }
    }
    emit(std::to_string(number) + "\r");
}

void HayesModem::reset_profile(const Profile& p) {
    profile_ = p;
}

void HayesModem::answer(int64_t now_ms) {
    if (connected()) {
        result(Result::kError);
        return;
    }
    if (state_ == State::kRinging && net_->net_answer()) {
        state_ = State::kOnline;
        escape_count_ = 0;
        last_dte_ms_ = now_ms;
        ri_on_ = false;
        result(Result::kConnect);
        return;
    }
    state_ = State::kIdle;
    ri_on_ = false;
    result(Result::kNoCarrier);
}

void HayesModem::hang_up() {
    if (connected()) {
        net_->net_hang_up();
        state_ = State::kIdle;
    }
    escape_count_ = 0;
}

void HayesModem::incoming_call(int64_t now_ms) {
    if (state_ != State::kIdle)
        return;
    state_ = State::kRinging;
    rings_ = 0;
    profile_.s[kSRingCount] = 0;
    next_ring_ms_ = now_ms;
    tick(now_ms);
}

void HayesModem::caller_gone() {
    if (state_ == State::kRinging) {
        state_ = State::kIdle;
        ri_on_ = false;
        return;
    }
    if (connected()) {
        state_ = State::kIdle;
        escape_count_ = 0;
        result(Result::kNoCarrier);
    }
}

void HayesModem::tick(int64_t now_ms) {
    if (state_ == State::kRinging) {
        if (ri_on_ && now_ms >= ring_start_ms_ + kRingOnMs)
            ri_on_ = false;
        if (now_ms >= next_ring_ms_) {
            ring_start_ms_ = now_ms;
            next_ring_ms_ = now_ms + kRingCycleMs;
            ri_on_ = true;
            ++rings_;
            profile_.s[kSRingCount] = static_cast<uint8_t>(rings_ > 255 ? 255 : rings_);
            if (!options_.isdn) {
                result(Result::kRing);
                if (profile_.s[kSAutoAnswer] > 0 && rings_ >= profile_.s[kSAutoAnswer])
                    answer(now_ms);
            }
        }
    }
    if (state_ == State::kOnline && escape_count_ == 3 && now_ms - escape_last_ms_ >= guard_ms()) {
        escape_count_ = 0;
        state_ = State::kOnlineCommand;
        result(Result::kOk);
    }
}

int64_t HayesModem::next_event_ms() const {
    int64_t next = INT64_MAX;
    if (state_ == State::kRinging)
        next = ri_on_ ? ring_start_ms_ + kRingOnMs : next_ring_ms_;
    if (state_ == State::kOnline && escape_count_ == 3)
        next = std::min(next, escape_last_ms_ + guard_ms());
    return next;
}

uint8_t HayesModem::status() const {
    uint8_t lines = kLineCTS | kLineDSR;
    if (ri_on_ && state_ == State::kRinging)
        lines |= kLineRI;
    if (profile_.dcd_mode == 0 || connected())
        lines |= kLineDCD;
    return lines;
}

bool HayesModem::take_dte_byte(uint8_t* byte) {
    if (to_dte_.empty())
        return false;
    *byte = to_dte_.front();
    to_dte_.pop_front();
    return true;
}

void HayesModem::set_dtr(bool dtr, int64_t now_ms) {
    bool was = dtr_;
    dtr_ = dtr;
    if (dtr && !was) {
        if (options_.isdn && state_ == State::kRinging)
            answer(now_ms);
        return;
    }
    if (dtr || !was || !connected())
        return;
    switch (profile_.dtr_mode) {
        case 1:
            state_ = State::kOnlineCommand;
            escape_count_ = 0;
            result(Result::kOk);
            break;
        case 2:
            hang_up();
            result(Result::kNoCarrier);
            break;
        case 3:
            hang_up();
            reset_profile(factory_profile());
            break;
        default:
            break;
    }
}

void HayesModem::dte_byte(uint8_t byte, int64_t now_ms) {
    int64_t previous_ms = last_dte_ms_;
    last_dte_ms_ = now_ms;
    if (state_ == State::kOnline) {
        // Escape: guard time, three escape characters each within the guard
        // time of the one before, then guard time (checked by tick()).
        uint8_t escape = profile_.s[kSEscapeChar];
        if (escape < 128 && byte == escape) {
            if (escape_count_ == 0 && now_ms - previous_ms >= guard_ms())
                escape_count_ = 1;
            else if (escape_count_ > 0 && escape_count_ < 3 &&
                     now_ms - escape_last_ms_ <= guard_ms())
                ++escape_count_;
            else
                escape_count_ = 0;
            escape_last_ms_ = now_ms;
        } else {
            escape_count_ = 0;
        }
        net_->net_send(byte);
        return;
    }
    command_byte(byte, now_ms);
}

void HayesModem::command_byte(uint8_t byte, int64_t now_ms) {
    if (profile_.echo)
        to_dte_.push_back(byte);
    char c = static_cast<char>(std::toupper(byte));
    if (!in_line_) {
        if (seen_a_ && c == 'T') {
            in_line_ = true;
            line_.clear();
            seen_a_ = false;
        } else if (seen_a_ && c == '/') {
            seen_a_ = false;
            execute(last_line_, now_ms);
        } else {
            seen_a_ = (c == 'A');
        }
        return;
    }
    if (byte == profile_.s[kSCarriageReturn]) {
        in_line_ = false;
        execute(line_, now_ms);
        return;
    }
    if (byte == profile_.s[kSBackspace]) {
        if (line_.empty())
            in_line_ = false;
        else
            line_.pop_back();
        return;
    }
    if (byte < 0x20 || byte >= 0x7F)
        return;
    if (line_.size() <= kMaxCommandLength)
        line_.push_back(static_cast<char>(byte));
}

void HayesModem::execute(const std::string& line, int64_t now_ms) {
    last_line_ = line;
    if (line.size() > kMaxCommandLength) {
        result(Result::kError);
        return;
    }
    size_t i = 0;
    while (i < line.size()) {
        char c = static_cast<char>(std::toupper(static_cast<unsigned char>(line[i++])));
        if (c == ' ')
            continue;
        if (c == '+')
            break;  // extended commands are accepted as they are
        if (c == 'A') {
            answer(now_ms);
            return;
        }
        if (c == 'D') {
            result(Result::kNoCarrier);  // this modem takes calls only
            return;
        }
        if (c == '&' || c == '\\' || c == '%') {
            if (i >= line.size() || !std::isalpha(static_cast<unsigned char>(line[i]))) {
                result(Result::kError);
                return;
            }
            char sub = static_cast<char>(std::toupper(static_cast<unsigned char>(line[i++])));
            int n = read_number(line, i, 0);
            if (c != '&')
                continue;
            if (sub == 'C') {
                if (n > 1) {
                    result(Result::kError);
                    return;
                }
                profile_.dcd_mode = n;
            } else if (sub == 'D') {
                if (n > 3) {
                    result(Result::kError);
                    return;
                }
                profile_.dtr_mode = n;
            } else if (sub == 'F') {
                reset_profile(factory_profile());
            }
            continue;
        }
        if (c == 'S') {
            int reg = read_number(line, i, -1);
            if (reg < 0 || reg >= static_cast<int>(profile_.s.size()) || i >= line.size()) {
                result(Result::kError);
                return;
            }
            if (line[i] == '?') {
                ++i;
                char text[16];
                std::snprintf(text, sizeof text, "%03d", profile_.s[reg]);
                emit(std::string("\r\n") + text + "\r\n");
                continue;
            }
            if (line[i] != '=') {
                result(Result::kError);
                return;
            }
            ++i;
            int value = read_number(line, i, 0);
            if (value > 255) {
                result(Result::kError);
                return;
            }
            profile_.s[reg] = static_cast<uint8_t>(value);
            continue;
        }
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            result(Result::kError);
            return;
        }
        int n = read_number(line, i, 0);
        switch (c) {
            case 'E':
            case 'V':
            case 'Q':
                if (n > 1) {
                    result(Result::kError);
                    return;
                }
                if (c == 'E')
                    profile_.echo = n == 1;
                else if (c == 'V')
                    profile_.verbose = n == 1;
                else
                    profile_.quiet = n == 1;
                break;
            case 'H':
                if (n == 0)
                    hang_up();
                break;
            case 'O':
                if (!connected()) {
                    result(Result::kNoCarrier);
                    return;
                }
                state_ = State::kOnline;
                escape_count_ = 0;
                last_dte_ms_ = now_ms;
                result(Result::kConnect);
                return;
            case 'Z':
                hang_up();
                reset_profile(factory_profile());
                result(Result::kOk);
                return;
            case 'I':
                emit(std::string("\r\n") + kInfoText + "\r\n");
                break;
            default:
                break;  // other settings are accepted and have no effect
        }
    }
    result(Result::kOk);
}

}  // namespace pc
