#include "host/host_control.h"

HostControl host_control{};

const char* const kHostTitle = "Korvanel Remote Access Host  Version " KV_VERSION;
