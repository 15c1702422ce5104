// A Hayes modem in front of a scripted caller, as the host sees it on a
// COM port of a TestMachine.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/test_machine.h"

namespace kvtest {

// The modem side of COM1: answers commands as a Hayes modem does (no echo)
// and, once connected, passes the caller's script through. What the host
// sends while connected is the caller's view of the call.
class SimModem {
  public:
    struct Command {
        std::string text;    // without the CR
        bool paced = false;  // every character at least 40 ms after the last
        int64_t at_ms = 0;
    };
    SimModem(ScriptedLine& line, const pc::Clock& clock);

    // The answer to a command (sent as it is; empty: silence). By default
    // "OK" to every AT command and the connect message to ATA.
    std::function<std::string(const Command&)> reply;
    std::string connect_message = "CONNECT 2400";

    bool online() const { return online_; }
    const std::vector<Command>& commands() const { return commands_; }
    const std::string& caller_view() const { return caller_view_; }
    // Connects without a command (an ISDN adapter, a test's shortcut).
    void connect();
    // The caller hangs up: carrier off, "NO CARRIER".
    void caller_hangs_up();
    int dtr_hangups() const { return dtr_hangups_; }
    std::string default_reply(const Command& c);

  private:
    void on_byte(uint8_t b);
    void on_dtr(bool dtr);

    ScriptedLine& line_;
    const pc::Clock& clock_;
    bool online_ = false;
    bool dtr_ = false;
    int pluses_ = 0;
    int dtr_hangups_ = 0;
    std::string command_;
    bool command_paced_ = true;
    int64_t last_byte_ms_ = 0;
    std::vector<Command> commands_;
    std::string caller_view_;
};

}  // namespace kvtest
