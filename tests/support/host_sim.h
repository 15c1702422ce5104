// Whole calls on the virtual clock: the host's real start-up on a
// TestMachine, drive C: on a temporary site, a Hayes modem in front of a
// scripted caller on COM1, the keyboard and screen of the same machine.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/sim_modem.h"
#include "support/temp_drive.h"
#include "support/test_machine.h"

namespace kvtest {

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
