// The end of every call: the modem's last words, hang-up, the line back at
// its configured rate, the modem restarted, the logoff line, and the start
// directory made current again.
#include <cstring>

#include "calllog/call_log.h"
#include "config/cfg_error.h"
#include "config/tables.h"
#include "console/console_io.h"
#include "console/modem.h"
#include "host/host_control.h"
#include "platform/dos.h"
#include "serial/com.h"

namespace {
constexpr int32_t kLastWordsMs = 2000;
constexpr int32_t kRestartReadMs = 1000;

void fatal(const char* text) {
    cfg_error("%s", text);
    host_control.aborted = 1;
    host_control.exit_requested = 1;
}

void write_logoff() {
    if (host_config.log_mode != 0 && host_control.logoff_code != -1)
        log_logoff(host_control.logoff_code);
    host_control.logoff_code = -1;
}

void release_line() {
    SerialPort* port = call_state.port;
    modem_read_response(kLastWordsMs);
    if (con_stop_requested()) {
        // The host ends after this call: the logoff line goes first, as the
        // hang-up may outlast the time the host has left, and no next call
        // needs the line's rate or the modem restarted.
        write_logoff();
        hang_up(port);
        return;
    }
    hang_up(port);
    com_set_line(port, host_config.baud_rate, 'N', 8, 1);
    com_flush_input(port);
    if (host_config.isdn == 0 &&
        modem_attempts("AT\r", 0, kRestartReadMs, "Restart attempt #%d\tResponse:%s\n") != 0)
        fatal("Modem would not restart\n");
}
// How the call ended, for the operator's journal, by its logoff code.
const char* ending_of(int16_t code) {
    static const struct {
        int16_t code;
        const char* how;
    } kEndings[] = {{kLogoffNormal, "off normally"},
                    {kLogoffCarrierLost, "off abnormally"},
                    {kLogoffAsleep, "fell asleep"},
                    {kLogoffNoLine, "logon failed"}};
    for (const auto& e : kEndings) {
        if (e.code == code)
            return e.how;
    }
    return "ended";
}
}  // namespace

void end_call() {
    host_control.call_pending = 0;
    // Told while the line still knows where the call came from.
    dos_report_call_end(ending_of(host_control.logoff_code));
    if (call_state.local_call == 0 && call_state.port != nullptr)
        release_line();
    write_logoff();

    dos_setdrive(call_state.start_drive);
    call_state.current_drive = call_state.start_drive;
    std::memcpy(call_state.current_dir, host_config.start_dir, sizeof call_state.current_dir);
    call_state.current_dir[sizeof call_state.current_dir - 1] = '\0';
    if (dos_chdir(call_state.current_dir) != 0)
        fatal("Error accessing Start-up directory!");
}
