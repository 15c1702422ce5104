// Whole calls on the virtual clock: the host's real start-up on a
// TestMachine, drive C: on a temporary site, a Hayes modem in front of a
// scripted caller on COM1, the keyboard and screen of the same machine.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_drive.h"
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

// The site's configuration used when a test gives none: COM1 at 9600, direct answer,
// reset and init strings, carrier check and log on, start in C:\FILES,
// three accounts (Mary Jones secret 5, Sam Sysop root 10, Vic Low none 0).
extern const char* const kSimConfig;

class HostSim {
  public:
    // `start_ms`: the virtual clock's start (TZ is UTC in the simulation).
    explicit HostSim(const std::string& cfg = kSimConfig,
                     int64_t start_ms = pc::VirtualClock::kDefaultStartMs);
    ~HostSim();
    HostSim(const HostSim&) = delete;
    HostSim& operator=(const HostSim&) = delete;

    // Runs the program until it ends; false when `budget_ms` of virtual time
    // passed first. `result` is then host_main's result.
    bool run(int64_t budget_ms = 6LL * 3600 * 1000);

    // Files of the site, relative to C:\ ("KORVANEL.LOG", "FILES/A.TXT").
    std::string file(const std::string& rel) const { return drive.get("C/" + rel); }
    void put(const std::string& rel, const std::string& bytes) const {
        drive.put("C/" + rel, bytes);
    }
    bool exists(const std::string& rel) const;
    std::string log() const { return file("KORVANEL.LOG"); }

    // Script steps for the line.
    ScriptedLine& ring() { return line.send("\r\nRING\r\n"); }
    // After the modem's initialisation string, with a pause.
    ScriptedLine& after_init(const std::string& init = "AT&F&C1&D2") {
        return line.expect(init + "\r").wait(1500);
    }
    static std::function<void(ScriptedLine&)> key(uint8_t code);
    static std::function<void(ScriptedLine&)> keys(const std::string& text);
    // The operator's ESC, ending the host at its next idle pass.
    ScriptedLine& escape() { return line.then(key(27)); }

    TestMachine tm;
    TempDrive drive;
    ScriptedLine& line;
    SimModem modem;
    std::string echoed;   // the operator's screen as console output
    std::string journal;  // what --headless writes to standard output
    int result = -1;
};

// The log with every time stamp replaced by "<T>".
std::string log_shape(const std::string& log);

}  // namespace kvtest
