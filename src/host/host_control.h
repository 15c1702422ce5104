// Host control: the program's lifetime from the start screen to shutdown,
// the bring-up of port and modem, the idle loop and the calls it serves.
#pragma once

#include <cstdint>

struct HostControl {
    int16_t aborted = 0;         // a fatal failure happened; shutdown shows error_text
    int16_t exit_requested = 0;  // the idle loop ends after its current pass
    int16_t call_pending = 0;    // a call is to be served in this pass
    int16_t call_over = 0;       // the current call ends after this command
    int16_t logoff_code = -1;    // log_logoff code at the end of the call; -1 none
};

extern HostControl host_control;

// The program's title line, shown on the start and waiting screens.
extern const char* const kHostTitle;

// Runs start-up, the host and shutdown. 1 when the start was aborted, else 0.
int host_main();

// The start screen: toolkit initialised, host attributes set, cursor hidden.
void host_start_screen();
// Start-up steps up to the recovery of an old call record. 0, or 1 (aborted).
int16_t host_startup();
// Opens and probes the port, resets and initialises the modem, makes the
// start directory current and runs the idle loop; closes the port when the
// loop has ended. Failures set aborted.
void host_bring_up();
// Leaves the machine as the program found it; prints the abort banner.
void host_shutdown();

// "AT\r"-style modem command attempts: up to 3, each sent (paced when asked),
// a one-second pause, the answer read for `read_ms`; with DBUG on, `debug_line`
// is printed with the attempt number and the answer. 0 on the first "OK".
int16_t modem_attempts(const char* command, int16_t paced, int32_t read_ms, const char* debug_line);

// The waiting screen's rows (drawn over what is there).
void show_waiting_screen();
// Waits for calls until exit_requested is set.
void idle_loop();
// One call: welcome, logon, bulletin, mail notice, commands, end of call.
void serve_call();
// One pass of the command loop: the menu, one command line, its command.
void command_pass();
// Hang-up, modem restart, logoff line and the start directory again.
void end_call();

// The menu (or the expert prompt), the help and the information screens.
void show_menu();
void show_help();
void show_info();
