// The host's side of a benchmark call: COM1 of the machine on a raw TCP
// virtual modem, opened and reset as the host's bring-up does, and a ringing
// modem answered as the idle loop would.
#pragma once

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "config/tables.h"
#include "console/modem.h"
#include "platform/line/factory.h"
#include "platform/pc/machine.h"
#include "serial/com.h"

namespace kvbench {

inline bool response_has(const char* text) {
    return strstr(call_state.response, text) != nullptr;
}

// COM1 at 38400 bit/s on tcp:127.0.0.1:0, reset; the port it listens on, or
// -1 (with the reason on standard error).
inline int open_tcp_com1(pc::Machine& machine) {
    std::string error;
    std::unique_ptr<pc::Line> line = pc::make_line("tcp:127.0.0.1:0", &error);
    if (!line) {
        fprintf(stderr, "no virtual modem: %s\n", error.c_str());
        return -1;
    }
    const int port = pc::line_listen_port(line.get());
    machine.com(1).attach(std::move(line));
    host_config.com_port = 1;
    host_config.baud_rate = 38400;
    call_state.port = com_open(0x3F8, 0x0C);
    com_set_line(call_state.port, host_config.baud_rate, 'N', 8, 1);
    modem_send("ATZ\r", 1000);
    modem_read_response(2000);
    return port;
}

// Waits for RING, answers, and waits for CONNECT.
inline bool answer_call() {
    for (int i = 0; i < 20 && !response_has("RING"); ++i)
        modem_read_response(1000);
    if (!response_has("RING"))
        return false;
    modem_send("ATA\r", 1000);
    for (int i = 0; i < 9; ++i) {
        modem_read_response(10000);
        if (call_state.response[0] != '\0')
            break;
    }
    return response_has("CONNECT");
}

}  // namespace kvbench
