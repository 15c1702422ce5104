/*
 * Defines the single set of control flags that start-up, idle loop, calls and shutdown share.
 */
#include "host/host_control.h"

#include "platform/state_reset.h"

HostControl host_control{};
template struct ResetFresh<host_control>;

const char* const kHostTitle = "Korvanel Remote Access Host  Version " KV_VERSION;
