/*
 * Runs the host only after a successful start-up, but shutdown in every case.
 */
#include "host/host_control.h"

int host_main() {
    host_control = HostControl{};
    if (host_startup() == 0)
        host_bring_up();
    host_shutdown();
    return host_control.aborted != 0 ? 1 : 0;
}
