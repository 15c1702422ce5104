/*
 * Assembles a whole simulated site and runs host_main on it. The machine comes first, since the
 * drive, line and modem are built on it. Steps are normally queued on the line before run, which
 * returns only when the host ends or the virtual time is used up.
 */
#include "support/host_sim.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>

#include "host/host_control.h"
#include "platform/conio.h"
#include "platform/pc/keyboard.h"
#include "platform/state_reset.h"

namespace kvtest {

// Tests look for exact lines in this text, such as "CARRIER:Y\n", to replace them, so a change of
// wording here must be made there too.
const char* const kSimConfig =
    "PORT:1\nBAUD:9600\nRINGBACK:N\nRESET:ATZ\nINIT:AT&F&C1&D2\nCARRIER:Y\nLOG:Y\n"
    "START:C:\\FILES\nVIEW:1\nBOOT:10\n"
    "USER:Mary Jones secret 5\nUSER:Sam Sysop root 10\nUSER:Vic Low none 0\n";

HostSim::HostSim(const std::string& cfg, int64_t start_ms)
    : tm(start_ms), drive(tm.machine(), "C"), line(tm.attach_line(1)), modem(line, tm.clock()) {
    setenv("TZ", "UTC0", 1);
    tzset();
    std::string error;
    EXPECT_EQ(drive.dos().start_in(drive.host("C"), &error), 0) << error;
    pc::console().echo = [this](std::string_view text) { echoed.append(text); };
    pc::console().journal.sink = [this](std::string_view text) { journal.append(text); };
    drive.make_dir("C/FILES");
    put("KORVANEL.CFG", cfg);
}

HostSim::~HostSim() {
    state_reset_all();  // nothing is left pointing into this machine
}

// When the budget runs out host_main has not returned, so result keeps its earlier value, -1 on a
// first run.
bool HostSim::run(int64_t budget_ms) {
    return tm.run_within(budget_ms, [this] { result = host_main(); });
}

bool HostSim::exists(const std::string& rel) const {
    return std::filesystem::exists(drive.host("C/" + rel));
}

// The keyboard is looked up when the step is reached, not when the script is written.
std::function<void(ScriptedLine&)> HostSim::key(uint8_t code) {
    return [code](ScriptedLine&) { pc::keyboard().push(code); };
}

std::function<void(ScriptedLine&)> HostSim::keys(const std::string& text) {
    return [text](ScriptedLine&) { pc::keyboard().push_text(text); };
}

std::string log_shape(const std::string& log) {
    // The day needs two digits, so a stamp with a blank-padded day would stay in the text. The
    // pattern is static and compiled once.
    static const std::regex stamp("[A-Z][a-z]{2} [A-Z][a-z]{2} \\d\\d \\d\\d:\\d\\d:\\d\\d \\d{4}");
    return std::regex_replace(log, stamp, "<T>");
}

}  // namespace kvtest
