// The program's serial port opened on COM1 of a TestMachine with a scripted
// peer behind it, as start-up leaves it: call_state.port set, the line at
// `rate` 8N1. Closed again (and the host records cleared) on destruction.
#pragma once

#include "config/tables.h"
#include "serial/com.h"
#include "support/test_machine.h"

namespace kvtest {

// Sets the host records for COM1 at `rate` and opens the port as start-up
// does: call_state.port set, the line at `rate` 8N1.
SerialPort* open_host_port(int32_t rate, bool isdn);

struct HostPort {
    explicit HostPort(int32_t rate = 2400, bool isdn = false);
    ~HostPort();
    HostPort(const HostPort&) = delete;
    HostPort& operator=(const HostPort&) = delete;

    TestMachine tm;
    ScriptedLine& line;
    SerialPort* port = nullptr;
};

}  // namespace kvtest
