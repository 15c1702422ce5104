/*
 * Fills the port settings in the host records, opens COM1 and publishes the port in call_state,
 * then takes it back on destruction.
 */
#include "support/host_port.h"

namespace kvtest {

SerialPort* open_host_port(int32_t rate, bool isdn) {
    host_config.com_port = 1;
    host_config.irq_vector = 0x0C;
    host_config.baud_rate = rate;
    host_config.baud_locked = 0;
    host_config.isdn = isdn ? 1 : 0;
    host_config.hangup_defined = 0;
    host_config.hangup_string[0] = '\0';
    host_config.debug = 0;
    call_state.connect_rate = 0;
    call_state.response[0] = '\0';
    call_state.error_text[0] = '\0';
    SerialPort* port = com_open(0x3F8, 0x0C);
    call_state.port = port;
    com_set_line(port, rate, 'N', 8, 1);
    return port;
}

// The scripted peer is attached in the initialiser list, so it is in place before the port opens.
HostPort::HostPort(int32_t rate, bool isdn) : line(tm.attach_line(1)) {
    port = open_host_port(rate, isdn);
}

// The port is closed while tm still exists, because members are destroyed only after this body.
HostPort::~HostPort() {
    if (port != nullptr)
        com_close(port);
    call_state.port = nullptr;
}

}  // namespace kvtest
