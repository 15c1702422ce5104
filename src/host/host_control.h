// Host control: the program's lifetime from the start screen to shutdown.
#pragma once

#include <cstdint>

struct HostControl {
    int16_t aborted = 0;         // a fatal failure happened; shutdown shows error_text
    int16_t exit_requested = 0;  // the idle loop ends after its current pass
};

extern HostControl host_control;

// The program's title line, shown on the start and waiting screens.
extern const char* const kHostTitle;

// Runs start-up, the host and shutdown. 1 when the start was aborted, else 0.
int host_main();

// The start screen: toolkit initialised, host attributes set, cursor hidden.
void host_start_screen();
// Start-up steps up to the loading of the configuration. 0, or 1 (aborted).
int16_t host_startup();
// Leaves the machine as the program found it; prints the abort banner.
void host_shutdown();
