/*
 * Plays the modem between the DTE and one caller. Bytes from the DTE enter at dte_byte(), which
 * sends them to the network while online and otherwise feeds them to the AT command parser; echoes
 * and results wait in to_dte_ until take_dte_byte() fetches them. state_ steers it all: a call
 * moves it from idle to ringing, answer() to online, and the escape sequence, DTR or ATO switch
 * between online and online-command. The code reads no clock, so tick() must be called when
 * next_event_ms() falls due, or rings, the S7 limit and the escape do not happen.
 */
#include "platform/line/hayes.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/pc/line.h"

namespace line {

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
    kSCarrierWait = 7,  // seconds an unanswered caller rings
    kSGuardTime = 12,   // fiftieths of a second
};

// 64 bits wide, so that products with it are computed in 64 bits.
constexpr int64_t kMsPerSecond = 1000;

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
char upper(char c) {
    // toupper is undefined for a negative char, hence the cast through unsigned char.
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// Leaves `i` on the first character that is no digit. Digits after the value reaches 100000 are
// consumed but not added, so a long number cannot overflow: "1234567" reads as 123456, still far
// above any limit the callers test.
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

// The settings that ATZ, AT&F and a DTR drop under &D3 return to. S0 at 0 means no automatic
// answer, and S12 at 50 gives a guard time of 1000 ms.
HayesModem::Profile HayesModem::factory_profile() {
    Profile p;
    p.s[kSAutoAnswer] = 0;
    p.s[kSEscapeChar] = '+';
    p.s[kSCarriageReturn] = kCR;
    p.s[kSLineFeed] = kLF;
    p.s[kSBackspace] = 0x08;
    // S6, S8, S9 and S10 can be read and set by ATS, but no timing here uses them.
    p.s[6] = 2;
    p.s[kSCarrierWait] = 50;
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
    // One fiftieth of a second is 20 ms, so the range is 0 to 5100 ms.
    return int64_t{profile_.s[kSGuardTime]} * 20;
}

void HayesModem::emit(const std::string& text) {
    to_dte_.insert(to_dte_.end(), text.begin(), text.end());
}

void HayesModem::result(Result code) {
    // Quiet mode drops RING and CONNECT as well as OK and ERROR; echoes and the text of ATI still
    // go out.
    if (profile_.quiet)
        return;
    if (profile_.verbose) {
        // Indexed by the value of Result, so the array must keep the order of that enum.
        static const char* const kText[] = {"OK", "CONNECT", "RING", "NO CARRIER", "ERROR"};
        std::string text = kText[static_cast<int>(code)];
        if (code == Result::kConnect)
            text += " " + std::to_string(connect_rate());
        emit("\r\n" + text + "\r\n");
        return;
    }
    // CONNECT at 9600 sends "12" and a CR. A rate missing from the table, such as 31250, keeps the
    // plain code 1.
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
    // Only the settings change; a call in progress and output already queued stay.
    profile_ = p;
}

void HayesModem::answer(int64_t now_ms) {
    // A second ATA during a call is an error and leaves that call alone.
    if (connected()) {
        result(Result::kError);
        return;
    }
    // The network is asked only while a call rings. If it refuses, or nothing rings, the modem
    // ends up idle with NO CARRIER.
    if (state_ == State::kRinging && net_->net_answer()) {
        state_ = State::kOnline;
        escape_count_ = 0;
        // Guard time counts from the connect, so an escape character sent straight after it does
        // not begin an escape.
        last_dte_ms_ = now_ms;
        ri_on_ = false;
        result(Result::kConnect);
        return;
    }
    state_ = State::kIdle;
    ri_on_ = false;
    result(Result::kNoCarrier);
}

// Sends no result, since the callers differ in what they report. A call that is still ringing is
// not touched and goes on ringing.
void HayesModem::hang_up() {
    lost_ = false;
    if (connected()) {
        net_->net_hang_up();
        state_ = State::kIdle;
    }
    escape_count_ = 0;
}

void HayesModem::incoming_call(int64_t now_ms) {
    // Only an idle modem takes a call; the request is otherwise dropped without a word.
    if (state_ != State::kIdle)
        return;
    state_ = State::kRinging;
    ring_first_ms_ = now_ms;
    rings_ = 0;
    profile_.s[kSRingCount] = 0;
    // The first ring is due now and the tick below delivers it. With S0 at 1 that same tick also
    // answers, so the modem can be online when this returns.
    next_ring_ms_ = now_ms;
    tick(now_ms);
}

void HayesModem::caller_gone() {
    // A caller who leaves before the answer gets no result; the rings just stop.
    if (state_ == State::kRinging) {
        state_ = State::kIdle;
        ri_on_ = false;
        return;
    }
    if (connected() && !lost_) {
        // The state stays connected until hang_up(), while status() stops reporting the carrier
        // under &C1. The flag also keeps NO CARRIER from being sent twice.
        lost_ = true;
        result(Result::kNoCarrier);
    }
}

int64_t HayesModem::give_up_ms() const {
    const int seconds = profile_.s[kSCarrierWait];
    // S7 at 50 gives up 50,000 ms after the call came in; S7 at 0 lets it ring without limit.
    return seconds > 0 ? ring_first_ms_ + seconds * kMsPerSecond : INT64_MAX;
}

void HayesModem::tick(int64_t now_ms) {
    // Tested before the rings, so a call whose time is up does not ring once more.
    if (state_ == State::kRinging && now_ms >= give_up_ms()) {
        // Nobody answered within S7: the caller hears it and is let go.
        state_ = State::kIdle;
        ri_on_ = false;
        net_->net_turn_away("\r\nNO CARRIER\r\n");
    }
    if (state_ == State::kRinging) {
        if (ri_on_ && now_ms >= ring_start_ms_ + kRingOnMs)
            ri_on_ = false;
        if (now_ms >= next_ring_ms_) {
            ring_start_ms_ = now_ms;
            // Counted from now and not from the time the ring was due, so a late tick gives one
            // ring instead of a burst.
            next_ring_ms_ = now_ms + kRingCycleMs;
            ri_on_ = true;
            ++rings_;
            // S1 stops at 255 while rings_ counts on.
            profile_.s[kSRingCount] = static_cast<uint8_t>(rings_ > 255 ? 255 : rings_);
            // In isdn style only the RI line shows the call. There is no RING text and S0 is
            // ignored; set_dtr() answers when DTR rises.
            if (!options_.isdn) {
                result(Result::kRing);
                if (profile_.s[kSAutoAnswer] > 0 && rings_ >= profile_.s[kSAutoAnswer])
                    answer(now_ms);
            }
        }
    }
    // With the default guard time, a third escape character at 5400 ms gives OK at 6400 ms. The
    // call is kept, and only the meaning of the DTE's bytes changes.
    if (state_ == State::kOnline && escape_count_ == 3 && now_ms - escape_last_ms_ >= guard_ms()) {
        escape_count_ = 0;
        state_ = State::kOnlineCommand;
        result(Result::kOk);
    }
}

// Mirrors the conditions of tick(), so a new timed step there needs its time here too. INT64_MAX
// means nothing is pending.
int64_t HayesModem::next_event_ms() const {
    int64_t next = INT64_MAX;
    if (state_ == State::kRinging)
        next = std::min(ri_on_ ? ring_start_ms_ + kRingOnMs : next_ring_ms_, give_up_ms());
    if (state_ == State::kOnline && escape_count_ == 3)
        next = std::min(next, escape_last_ms_ + guard_ms());
    return next;
}

uint8_t HayesModem::status() const {
    uint8_t lines = pc::kLineCTS | pc::kLineDSR;
    if (ri_on_ && state_ == State::kRinging)
        lines |= pc::kLineRI;
    // Under &C0 the carrier shows as present with or without a caller.
    if (profile_.dcd_mode == 0 || (connected() && !lost_))
        lines |= pc::kLineDCD;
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
    // Only a change of DTR counts. In isdn style a DTR that is already up when the call comes must
    // drop and rise again to answer it.
    bool was = dtr_;
    dtr_ = dtr;
    if (dtr && !was) {
        if (options_.isdn && state_ == State::kRinging)
            answer(now_ms);
        return;
    }
    if (dtr || !was || !connected())
        return;
    // &D1 keeps the call and returns to commands, &D2 hangs up, and &D3 hangs up and restores the
    // factory settings without a result. &D0 ignores the drop.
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
    // Saved before it is overwritten, as the guard time below is measured from the byte before
    // this one.
    int64_t previous_ms = last_dte_ms_;
    last_dte_ms_ = now_ms;
    if (state_ == State::kOnline) {
        // Escape: guard time, three escape characters each within the guard
        // time of the one before, then guard time (checked by tick()).
        uint8_t escape = profile_.s[kSEscapeChar];
        // S2 at 128 or more turns the escape off. With 1000 ms of guard time, '+' at 5000 after
        // silence since 3000 counts 1, at 5200 it counts 2 and at 5400 it counts 3; a fourth at
        // 5600 sets the count back to 0.
        if (escape < 128 && byte == escape) {
            // After a full guard time of silence a new count starts, whatever
            // stray escape characters came before.
            if (now_ms - previous_ms >= guard_ms())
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
        // Escape characters reach the caller too, as nothing shows yet whether they will complete
        // an escape.
        net_->net_send(byte);
        return;
    }
    command_byte(byte, now_ms);
}

void HayesModem::echo_byte(uint8_t byte) {
    if (profile_.echo)
        to_dte_.push_back(byte);
}

void HayesModem::command_byte(uint8_t byte, int64_t now_ms) {
    char c = static_cast<char>(std::toupper(byte));
    if (!in_line_) {
        // Outside a command line nothing is echoed: what the DTE sends there
        // (a host's text to a caller who has gone) must not come back to it
        // as if a caller had typed it. An "A" is echoed once "T" or "/"
        // shows that it begins a command.
        const bool starts = seen_a_ && (c == 'T' || c == '/');
        if (starts) {
            echo_byte(held_a_);
            echo_byte(byte);
        }
        if (seen_a_ && c == 'T') {
            in_line_ = true;
            line_.clear();
            seen_a_ = false;
        } else if (seen_a_ && c == '/') {
            seen_a_ = false;
            // "A/" runs at once, without waiting for a carriage return.
            execute(last_line_, now_ms);
        } else {
            // Any other byte forgets the "A", but a second "A" counts as a new start, so "AAT"
            // still opens a command line. The byte is held as typed, so its echo keeps its case.
            seen_a_ = (c == 'A');
            held_a_ = byte;
        }
        return;
    }
    echo_byte(byte);
    // S3 and S5 can hold any byte value, so both are compared before unprintable bytes are
    // dropped.
    if (byte == profile_.s[kSCarriageReturn]) {
        in_line_ = false;
        execute(line_, now_ms);
        return;
    }
    // Backspace on an empty line leaves the command line, and a new "AT" is needed.
    if (byte == profile_.s[kSBackspace]) {
        if (line_.empty())
            in_line_ = false;
        else
            line_.pop_back();
        return;
    }
    if (byte < 0x20 || byte >= 0x7F)
        return;
    // One character beyond the limit is let in on purpose: execute() then sees a line that is too
    // long and answers ERROR instead of running a cut-off command.
    if (line_.size() <= kMaxCommandLength)
        line_.push_back(static_cast<char>(byte));
}

// Commands run from left to right and the ones before an error keep their effect: "ATE0V7" turns
// echo off, then reports ERROR. A bare "AT" skips the loop and gives OK.
void HayesModem::execute(const std::string& line, int64_t now_ms) {
    last_line_ = line;
    if (line.size() > kMaxCommandLength) {
        result(Result::kError);
        return;
    }
    size_t i = 0;
    while (i < line.size()) {
        const Step step = command(line, i, now_ms);
        if (step == Step::kError) {
            result(Result::kError);
            return;
        }
        // The command has sent its own result, so the rest of the line is dropped and no OK
        // follows. For ATD that rest is the number to dial.
        if (step == Step::kAnswered)
            return;
        if (step == Step::kRestIgnored)
            break;
    }
    result(Result::kOk);
}

HayesModem::Step HayesModem::command(const std::string& line, size_t& i, int64_t now_ms) {
    const char c = upper(line[i++]);
    if (c == ' ')
        return Step::kNext;
    if (c == '+')
        return Step::kRestIgnored;  // extended commands are accepted as they are
    if (c == 'A') {
        answer(now_ms);
        return Step::kAnswered;
    }
    if (c == 'D') {
        result(Result::kNoCarrier);  // this modem takes calls only
        return Step::kAnswered;
    }
    if (c == '&' || c == '\\' || c == '%')
        return prefixed_command(c, line, i);
    if (c == 'S')
        return register_command(line, i);
    if (!std::isalpha(static_cast<unsigned char>(c)))
        return Step::kError;
    // A missing number counts as 0, so ATH and ATH0 are the same.
    return basic_command(c, read_number(line, i, 0), now_ms);
}

HayesModem::Step HayesModem::prefixed_command(char prefix, const std::string& line, size_t& i) {
    if (i >= line.size() || !std::isalpha(static_cast<unsigned char>(line[i])))
        return Step::kError;
    const char c = upper(line[i++]);
    // Read even for prefixes without effect, so that in "\N3E1" the parser goes on at E1 and not
    // at the 3.
    const int n = read_number(line, i, 0);
    if (prefix != '&')
        return Step::kNext;  // \x and %x settings have no effect
    switch (c) {
        case 'C':
            if (n > 1)
                return Step::kError;
            profile_.dcd_mode = n;
            break;
        case 'D':
            if (n > 3)
                return Step::kError;
            profile_.dtr_mode = n;
            break;
        case 'F':
            // Unlike ATZ, this keeps the call and goes on with the rest of the line.
            reset_profile(factory_profile());
            break;
        default:
            break;
    }
    return Step::kNext;
}

HayesModem::Step HayesModem::register_command(const std::string& line, size_t& i) {
    // -1 tells a missing register number from S0. The last test in the check below protects
    // line[i], so "ATS0" alone is an error.
    const int reg = read_number(line, i, -1);
    if (reg < 0 || reg >= static_cast<int>(profile_.s.size()) || i >= line.size())
        return Step::kError;
    uint8_t& value = profile_.s[static_cast<size_t>(reg)];
    if (line[i] == '?') {
        ++i;
        char text[16];
        std::snprintf(text, sizeof text, "%03d", value);
        emit(std::string("\r\n") + text + "\r\n");
        return Step::kNext;
    }
    if (line[i] != '=')
        return Step::kError;
    ++i;
    // "ATS0=" without a value stores 0.
    const int n = read_number(line, i, 0);
    if (n > 255)
        return Step::kError;
    value = static_cast<uint8_t>(n);
    return Step::kNext;
}

HayesModem::Step HayesModem::basic_command(char c, int n, int64_t now_ms) {
    switch (c) {
        case 'E':
        case 'V':
        case 'Q': {
            if (n > 1)
                return Step::kError;
            bool& flag = c == 'E' ? profile_.echo : c == 'V' ? profile_.verbose : profile_.quiet;
            // Takes effect before the result of the same line: ATQ1 gets no OK, and ATV0 is
            // answered with "0".
            flag = n == 1;
            return Step::kNext;
        }
        case 'H':
            if (n == 0)
                hang_up();
            return Step::kNext;
        case 'O':
            // With no live caller to return to, a lost call is released here and the modem becomes
            // idle.
            if (!connected() || lost_) {
                hang_up();
                result(Result::kNoCarrier);
                return Step::kAnswered;
            }
            state_ = State::kOnline;
            escape_count_ = 0;
            last_dte_ms_ = now_ms;
            result(Result::kConnect);
            return Step::kAnswered;
        case 'Z':
            hang_up();
            // The reset comes before the result, so OK goes out under the factory settings.
            reset_profile(factory_profile());
            result(Result::kOk);
            return Step::kAnswered;
        case 'I':
            emit(std::string("\r\n") + kInfoText + "\r\n");
            return Step::kNext;
        default:
            return Step::kNext;  // other settings are accepted and have no effect
    }
}

}  // namespace line
