// The bring-up of port and modem before the idle loop, and closing the port
// after it.
#include <cstring>

#include "config/cfg_error.h"
#include "config/letter_case.h"
#include "config/tables.h"
#include "console/modem.h"
#include "console/timer.h"
#include "host/host_control.h"
#include "platform/conio.h"
#include "platform/dos.h"
#include "serial/com.h"

namespace {

// Takes the host from a closed port to its idle loop and back: the port is opened, the modem reset
// and initialised, the start directory entered, and the port closed once idle_loop returns.
// Failures in these steps travel through host_control.aborted instead of return values, and the
// modem steps test it before they send. The open port is shared through call_state.port.
struct PortAddress {
    uint16_t base;
    uint16_t vector;
};
// COM1..COM4.
constexpr PortAddress kPorts[4] = {{0x3F8, 0x0C}, {0x2F8, 0x0B}, {0x3E8, 0x0C}, {0x2E8, 0x0B}};

constexpr int16_t kAttempts = 3;
constexpr int32_t kSendTimeoutMs = 1000;
constexpr int32_t kModemPauseMs = 1000;
constexpr int32_t kBringUpReadMs = 5000;
constexpr int16_t kClearedResponseBytes = 128;

void fail(const char* text) {
    // Passed as an argument to "%s", so a percent sign in the text is not taken as a format.
    cfg_error("%s", text);
    host_control.aborted = 1;
}

void open_port() {
    const int16_t com = host_config.com_port;
    // A number outside 1 to 4 falls back to COM1, which also keeps com - 1 inside the table.
    const PortAddress address = com >= 1 && com <= 4 ? kPorts[com - 1] : kPorts[0];
    host_config.irq_vector = static_cast<int16_t>(address.vector);
    call_state.port = com_open(address.base, address.vector);
    if (call_state.port == nullptr) {
        fail("Insufficient memory to create port buffers\n");
        return;
    }
    if (com_probe() != 0) {
        host_control.aborted = 1;  // com_probe wrote its text
        return;
    }
    com_set_line(call_state.port, host_config.baud_rate, 'N', 8, 1);
}

void reset_and_init_modem() {
    if (host_control.aborted == 0 && host_config.reset_string[0] != '\0' &&
        modem_attempts(host_config.reset_string, 0, kBringUpReadMs,
                       "Reset attempt #%d\tResponse:%s\n") != 0)
        fail("Error in modem reset command string\n");
    // The && chain tries the plain sending first and the paced one only when all three plain
    // attempts failed, so the init string goes out at most six times before the host gives up.
    if (host_control.aborted == 0 && host_config.isdn == 0 &&
        modem_attempts(host_config.init_string, 0, kBringUpReadMs,
                       "Init. attempt #%d\tResponse:%s\n") != 0 &&
        modem_attempts(host_config.init_string, 1, kBringUpReadMs,
                       "Init. attempt #S%d\tResponse:%s\n") != 0)
        fail("Error in modem init command string\n");
}

void close_port() {
    if (call_state.port != nullptr)
        com_close(call_state.port);
    // Cleared so that a second call does nothing.
    call_state.port = nullptr;
}

void enter_start_directory() {
    if (dos_chdir(call_state.current_dir) != 0) {
        fail("Error accessing Start-up directory!");
        host_control.exit_requested = 1;
        return;
    }
    const char letter = char_upper(call_state.current_dir[0]);
    // Drives count from 0: a directory starting with "C:" gives 'C' - 'A' = 2. The path must
    // therefore begin with its drive letter.
    call_state.start_drive = static_cast<int16_t>(letter - 'A');
    call_state.current_drive = call_state.start_drive;
    dos_setdrive(call_state.start_drive);
}

}  // namespace

// `debug_line` is used as a format and must take an int and then a string. Returns 0 at the first
// response that contains "OK" anywhere, 1 after three without it.
int16_t modem_attempts(const char* command, int16_t paced, int32_t read_ms,
                       const char* debug_line) {
    for (int16_t attempt = 1; attempt <= kAttempts; ++attempt) {
        if (paced != 0)
            modem_send_paced(command, kSendTimeoutMs);
        else
            modem_send(command, kSendTimeoutMs);
        delay_ms(kModemPauseMs);
        modem_read_response(read_ms);
        const bool ok = std::strstr(call_state.response, "OK") != nullptr;
        if (host_config.debug == 1)
            cprintf(debug_line, attempt, call_state.response);
        if (ok)
            return 0;
    }
    return 1;
}

void host_bring_up() {
    open_port();
    reset_and_init_modem();
    if (host_control.aborted != 0) {
        // Serves both cases: a port that opened before the modem failed, and a null one when
        // com_open failed.
        close_port();
        return;
    }
    enter_start_directory();
    // An ISDN call brings no connect message: its line stays at baud_rate,
    // which the log and the line set-up after a shell then use.
    if (host_config.baud_locked == 1 || host_config.isdn == 1)
        call_state.connect_rate = host_config.baud_rate;
    if (host_config.debug == 0) {
        clrscr();
    } else {
        if (host_config.baud_locked == 1)
            cprintf("Baud rate locked at %ld\n", static_cast<long>(host_config.baud_rate));
        if (host_config.isdn == 1)
            cprintf("ISDN mode enabled\n");
    }
    show_waiting_screen();
    // The modem's last reply is still in this buffer, which is also where xfer_take_name looks for
    // a caller's command line.
    std::memset(call_state.response, 0, kClearedResponseBytes);
    idle_loop();
    close_port();
}
