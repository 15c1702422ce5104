#include "host/host_control.h"

int host_main() {
    host_control.exit_requested = 0;
    host_startup();
    // Port and modem bring-up and the idle loop follow a successful start
    // once they exist; until then a valid configuration ends normally.
    host_shutdown();
    return host_control.aborted != 0 ? 1 : 0;
}
