// Ending a call: the modem's own hang-up command after the escape sequence,
// or a two-second DTR drop.
#include <cstring>

#include "config/tables.h"
#include "console/modem.h"
#include "console/timer.h"
#include "serial/com.h"
#include "serial/uart_regs.h"

namespace {
void write_mcr(SerialPort* port, uint8_t value) {
    disable();
    outportb(port->base + UART_MCR, value);
    enable();
}
}  // namespace

void hang_up(SerialPort* port) {
    if (host_config.hangup_defined) {
        // Sent a second time only when the modem had said nothing before
        // the hang-up (the caller collected its last words just before).
        char command[sizeof host_config.hangup_string + 1] = {};
        memcpy(command, host_config.hangup_string, sizeof host_config.hangup_string);
        for (int pass = 0; pass < 2; ++pass) {
            modem_escape();
            modem_send_paced(command, 1000);
            delay_ms(1000);
            if (call_state.response[0] != '\0')
                break;
        }
        return;
    }
    write_mcr(port, MCR_RTS_OUT2);
    delay_ms(2000);
    // In ISDN mode DTR stays off until the next call is seen.
    write_mcr(port, host_config.isdn ? MCR_RTS_OUT2 : MCR_DTR_RTS_OUT2);
    delay_ms(2000);
}
