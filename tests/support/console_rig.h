// A call in progress for the console tests: the serial port open on COM1 with
// a scripted caller behind it, the text screen and the keyboard on the same
// machine, and the host records of a caller logged on (Mary Jones).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "config/tables.h"
#include "platform/conio.h"
#include "platform/pc/console.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/video.h"
#include "support/host_port.h"

namespace kvtest {

struct ConsoleRig {
    explicit ConsoleRig(bool local = false, int32_t rate = 9600);
    ~ConsoleRig();
    ConsoleRig(const ConsoleRig&) = delete;
    ConsoleRig& operator=(const ConsoleRig&) = delete;

    HostPort host;
    ScriptedLine& line;
    // The table entry and count that the rig's caller stands in for.
    UserAccount* saved_user = nullptr;
    int16_t saved_count = 0;
    pc::Video& video;
    pc::Keyboard& keys;
    // Everything console output echoed, as it was printed.
    std::string echoed;

    TestMachine& tm() { return host.tm; }
    int64_t now_ms() { return host.tm.now_ms(); }
    // Runs host code with a budget of virtual time; false when it overran.
    bool run(const std::function<void()>& body, int64_t budget_ms = 10LL * 60 * 1000);
    // Every byte the host queued for the caller, once it has left the UART.
    const std::string& sent();
    // The virtual times at which the UART sent `byte`.
    std::vector<int64_t> sent_times(uint8_t byte) const;

    // Keys at the host keyboard: text ('\n' as Enter) and extended keys.
    void type(std::string_view text) { keys.push_text(text); }
    void press_extended(uint8_t scan) { keys.push_extended(scan); }
    // A script step that presses an extended key when it is reached.
    static std::function<void(ScriptedLine&)> key_step(uint8_t scan);

    // Screen rows from 1, trailing blanks removed.
    std::string row_text(int row) const;
};

}  // namespace kvtest
