#include "console/modem.h"

#include <cstring>
#include <string_view>

#include "config/tables.h"
#include "console/console_io.h"
#include "console/timer.h"
#include "platform/conio.h"
#include "platform/ports.h"
#include "serial/com.h"

namespace {

constexpr int kColumnsBeforeBreak = 82;
constexpr int kResponseMax = 127;
constexpr int32_t kLineEndGapMs = 100;
constexpr int32_t kPaceMs = 50;

struct ConnectRate {
    const char* text;
    int32_t rate;
};
// Searched in order: "CONNECT 12000" is taken as 1200.
constexpr ConnectRate kConnectRates[] = {
    {"CONNECT 38400", 38400}, {"CONNECT 19200", 19200}, {"CONNECT 14400", 14400},
    {"CONNECT 9600", 9600},   {"CONNECT 7200", 7200},   {"CONNECT 4800", 4800},
    {"CONNECT 2400", 2400},   {"CONNECT 1200", 1200},
};

// The next byte, or -1 once `timeout_ms` has passed (or, with `watch_call`,
// once the call is lost, also in the middle of the wait).
int16_t read_timed(SerialPort* port, int32_t timeout_ms, bool watch_call = false) {
    timer_start(timeout_ms);
    for (;;) {
        if (watch_call && con_call_lost())
            return -1;
        int16_t c = com_get(port);
        if (c >= 0)
            return c;
        if (timer_expired())
            return -1;
    }
}

// A line-end character of a forced break: one plain and one timed offer.
void send_break_char(uint8_t c, SerialPort* port, int32_t timeout_ms) {
    if (com_put(c, port) != 0)
        com_put_timed(c, port, timeout_ms);
}

}  // namespace

int16_t com_read_timed(int32_t timeout_ms) {
    return read_timed(call_state.port, timeout_ms);
}

void com_flush_input(SerialPort* port) {
    while (read_timed(port, 1000) != -1) {
    }
}

int16_t com_put_timed(uint8_t byte, SerialPort* port, int32_t timeout_ms) {
    timer_start(timeout_ms);
    for (;;) {
        if (com_put(byte, port) == 0)
            return 1;
        if (timer_expired())
            return 0;
    }
}

int16_t com_put_wait(uint8_t byte) {
    while (com_put(byte, call_state.port) != 0)
        cpu_idle();
    return 0;
}

int16_t com_put_call(uint8_t byte) {
    while (com_put(byte, call_state.port) != 0) {
        if (con_call_lost()) {
            // Nobody takes the rest of the transfer; the line is kept free
            // for what the end of the call still has to say.
            com_drop_output(call_state.port);
            return 1;
        }
        cpu_idle();
    }
    return 0;
}

int16_t com_get_wait(int32_t timeout_ms, int16_t* error) {
    if (error != nullptr)
        *error = 0;
    // A transfer's reads end at once, as their time-outs do, once the call
    // is lost (the caller dropped, or the host is asked to end).
    return read_timed(call_state.port, timeout_ms, true);
}

void modem_send(const char* text, int32_t timeout_ms) {
    if (text == nullptr)
        return;
    SerialPort* port = call_state.port;
    int column = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        uint8_t c = static_cast<uint8_t>(*p);
        // Never drops a character of the text: waits while the ring is full.
        while (com_put(c, port) != 0 && com_put_timed(c, port, timeout_ms) == 0) {
        }
        if (++column > kColumnsBeforeBreak) {
            send_break_char('\r', port, timeout_ms);
            send_break_char('\n', port, timeout_ms);
            column = 0;
        }
    }
}

void modem_send_paced(const char* text, int32_t timeout_ms) {
    (void)timeout_ms;  // the pause re-arms the deadline anyway
    if (text == nullptr)
        return;
    for (const char* p = text; *p != '\0'; ++p) {
        com_put_wait(static_cast<uint8_t>(*p));
        delay_ms(kPaceMs);
    }
}

void modem_escape() {
    delay_ms(1000);
    int accepted = 0;
    while (accepted < 3) {
        if (com_put('+', call_state.port) == 0)
            ++accepted;
        delay_ms(kPaceMs);
    }
    delay_ms(2000);
}

void modem_read_response(int32_t timeout_ms) {
    char* response = call_state.response;
    int index = 0;
    int32_t wait_ms = timeout_ms;
    response[0] = '\0';
    for (;;) {
        int16_t c = com_read_timed(wait_ms);
        if (c < 0) {
            response[index] = '\0';
            return;
        }
        if (c == '\r' || c == '\n') {
            // After the first line end, a short silence ends the answer.
            response[index] = '\0';
            wait_ms = kLineEndGapMs;
            continue;
        }
        response[index++] = static_cast<char>(c);
        if (index >= kResponseMax) {
            response[index] = '\0';
            return;
        }
    }
}

void detect_connect_rate() {
    std::string_view response(call_state.response,
                              strnlen(call_state.response, sizeof call_state.response));
    if (!host_config.baud_locked) {
        int32_t rate = 0;
        for (const ConnectRate& row : kConnectRates) {
            if (response.find(row.text) != std::string_view::npos) {
                rate = row.rate;
                break;
            }
        }
        if (rate == 0 && response == "CONNECT")
            rate = 300;
        if (rate != 0) {
            if (rate != host_config.baud_rate)
                com_set_line(call_state.port, rate, 'N', 8, 1);
            call_state.connect_rate = rate;
        }
    }
    if (host_config.debug == 1) {
        cprintf("Modem Connect Response :%.*s\n", static_cast<int>(response.size()),
                response.data());
        if (host_config.baud_locked)
            cprintf("Baud rate locked at %ld\n", static_cast<long>(host_config.baud_rate));
    }
}
