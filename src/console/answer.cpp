/*
 * Decides how a ringing line is picked up, either by timing the RING messages in the shared
 * response buffer or by raising DTR and polling the modem status for carrier. Both waits block the
 * program until they succeed or their time runs out.
 */
#include "console/answer.h"

#include <cstring>

#include "config/tables.h"
#include "console/modem.h"
#include "console/timer.h"
#include "platform/clock.h"
#include "platform/ports.h"
#include "screen/screen.h"
#include "serial/com.h"
#include "serial/uart_regs.h"

namespace {
// Ring messages of one call come at most this far apart.
constexpr int32_t kSameCallGapS = 8;
// The ringback must ring within this time of the first call's last ring.
constexpr int32_t kRingbackWaitS = 60;
constexpr int32_t kReadMs = 1000;
constexpr int32_t kCarrierWaitMs = 10000;
constexpr int16_t kClearedBytes = 20;
}  // namespace

int16_t wait_ringback() {
    scr_fill(11, 5, 10, 70, scr_text_attr, ' ');
    scr_center(11, 1, 80, scr_text_attr, "Waiting for Ringback");
    std::memset(call_state.response, 0, kClearedBytes);
    int32_t last_ring = clock_seconds();
    for (;;) {
        modem_read_response(kReadMs);
        const int32_t now = clock_seconds();
        if (std::strstr(call_state.response, "RING") != nullptr) {
            // Rings at 0, 6 and 12 s are one call, each moving last_ring on; the next at 40 s has
            // a gap of 28, over 8 but within 60, and is answered.
            const int32_t gap = now - last_ring;
            if (gap <= kSameCallGapS) {
                last_ring = now;
                continue;
            }
            if (gap > kRingbackWaitS)
                return 0;
            modem_send("ATA\r", kReadMs);
            return 1;
        }
        if (now - last_ring > kRingbackWaitS)
            return 0;
    }
}

int16_t isdn_answer(SerialPort* port) {
    disable();
    outportb(port->base + UART_MCR, MCR_DTR_RTS_OUT2);
    enable();
    timer_start(kCarrierWaitMs);
    for (;;) {
        disable();
        const uint8_t msr = inportb(port->base + UART_MSR);
        enable();
        // Carrier is tested before the timer, so one that arrives right at the deadline still
        // counts.
        if ((msr & MSR_CARRIER) != 0)
            return 1;
        if (timer_expired())
            return 0;
    }
}
