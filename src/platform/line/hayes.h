// The Hayes command state machine of the virtual modem: the DTE side only.
// It sees bytes and DTR from the UART and call events from the network side,
// and answers with result codes, RI/DCD and data for the caller. No I/O.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>

namespace line {

// What the Hayes machine asks of the network side.
class ModemNetwork {
  public:
    virtual ~ModemNetwork() = default;
    // Take the waiting caller; false when nobody is waiting any more.
    virtual bool net_answer() = 0;
    // Close the connection with the caller (answered or not).
    virtual void net_hang_up() = 0;
    // A data byte for the caller while on line.
    virtual void net_send(uint8_t byte) = 0;
    // Let a caller who was never answered go, with `notice` as the last words.
    virtual void net_turn_away(const std::string& notice) = 0;
};

struct HayesOptions {
    // Terminal-adapter answering: DTR rising while a call is offered answers it,
    // and no "RING" text is sent (the host watches RI).
    bool isdn = false;
    // Rate named in "CONNECT <rate>"; 0 reports the DTE rate.
    int32_t report_rate = 0;
};

class HayesModem {
  public:
    enum class State { kIdle, kRinging, kOnline, kOnlineCommand };

    static constexpr int64_t kRingCycleMs = 6000;
    static constexpr int64_t kRingOnMs = 2000;
    static constexpr int kMaxCommandLength = 60;

    HayesModem(ModemNetwork* net, HayesOptions options);

    // Inputs.
    void dte_byte(uint8_t byte, int64_t now_ms);
    void set_dtr(bool dtr, int64_t now_ms);
    void set_rate(int32_t bps) { dte_rate_ = bps; }
    void incoming_call(int64_t now_ms);
    void caller_gone();
    void tick(int64_t now_ms);

    // Outputs.
    bool take_dte_byte(uint8_t* byte);
    bool has_dte_bytes() const { return !to_dte_.empty(); }
    uint8_t status() const;
    int64_t next_event_ms() const;

    State state() const { return state_; }
    bool on_line() const { return state_ == State::kOnline; }
    bool connected() const { return state_ == State::kOnline || state_ == State::kOnlineCommand; }
    int32_t connect_rate() const;

  private:
    enum class Result { kOk = 0, kConnect = 1, kRing = 2, kNoCarrier = 3, kError = 4 };

    struct Profile {
        bool echo = true;
        bool verbose = true;
        bool quiet = false;
        int dcd_mode = 1;  // &C: 0 always on, 1 follows carrier
        int dtr_mode = 2;  // &D: 0 ignore, 1 to command mode, 2 hang up, 3 reset
        std::array<uint8_t, 40> s{};
    };
    static Profile factory_profile();

    void command_byte(uint8_t byte, int64_t now_ms);
    void echo_byte(uint8_t byte);
    // A command line without its "AT": its commands one after the other,
    // then the one result code for the line.
    void execute(const std::string& line, int64_t now_ms);
    // How one command of a line went: on to the next, the rest of the line
    // ignored (OK follows), a result code already given, or ERROR.
    enum class Step { kNext, kRestIgnored, kAnswered, kError };
    // The command at line[i]; moves i past it and its arguments.
    Step command(const std::string& line, size_t& i, int64_t now_ms);
    // &C, &D, &F; the \x and %x settings are accepted and ignored.
    Step prefixed_command(char prefix, const std::string& line, size_t& i);
    // Sn? shows S-register n, Sn=v sets it.
    Step register_command(const std::string& line, size_t& i);
    // A letter with its number: E, V, Q, H, O, Z, I; other letters are
    // accepted settings without effect.
    Step basic_command(char c, int n, int64_t now_ms);
    void result(Result code);
    void emit(const std::string& text);
    void answer(int64_t now_ms);
    void hang_up();
    void reset_profile(const Profile& p);
    int64_t guard_ms() const;
    int64_t give_up_ms() const;

    ModemNetwork* net_ = nullptr;
    HayesOptions options_;
    Profile profile_ = factory_profile();
    State state_ = State::kIdle;
    int32_t dte_rate_ = 2400;
    bool dtr_ = false;
    std::deque<uint8_t> to_dte_;

    // Command line being typed.
    std::string line_;
    bool seen_a_ = false;
    uint8_t held_a_ = 0;  // the "A" (or "a") not echoed until the command shows
    bool in_line_ = false;
    std::string last_line_;

    // Ringing.
    int64_t ring_first_ms_ = 0;
    int64_t ring_start_ms_ = 0;
    int64_t next_ring_ms_ = 0;
    int rings_ = 0;
    bool ri_on_ = false;
    // The caller went away while the DTE still holds the call: DCD is off,
    // the DTE's bytes go nowhere (no echo that the DTE would read back as
    // its caller's), and the line stays in use until the DTE hangs up.
    bool lost_ = false;

    // Escape detection: time of the last byte from the DTE and the run of
    // escape characters after a guard time.
    int64_t last_dte_ms_ = INT64_MIN / 2;
    int escape_count_ = 0;
    int64_t escape_last_ms_ = 0;
};

}  // namespace line
