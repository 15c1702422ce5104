/*
 * Closes the port, reports an abort and restores drive, directory and cursor, whether or not
 * start-up succeeded.
 */
#include "config/tables.h"
#include "host/host_control.h"
#include "platform/conio.h"
#include "platform/dos.h"
#include "screen/screen.h"
#include "serial/com.h"

namespace {
constexpr int16_t kCursorShown = 1;
}

void host_shutdown() {
    if (call_state.port != nullptr) {
        com_close(call_state.port);
        call_state.port = nullptr;
    }
    // Cleared before the banner, which would otherwise be wiped; debug output stays.
    if (host_config.debug == 0)
        clrscr();
    if (host_control.aborted != 0) {
        cprintf("\n\n\nKorvanel Execution Aborted!\n\n");
        cprintf("%s\n\n", call_state.error_text);
    }
    dos_setdrive(call_state.boot_drive);
    // Empty when start-up could not record the path.
    if (call_state.home_dir[0] != '\0')
        dos_chdir(call_state.home_dir);
    scr_cursor(kCursorShown);
}
