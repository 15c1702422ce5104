#include "console/timer.h"

#include "platform/clock.h"
#include "platform/state_reset.h"

int32_t deadline_seconds = 0;
int16_t deadline_millis = 0;
template struct ResetFresh<deadline_seconds, deadline_millis>;

int16_t timer_start(int32_t duration_ms) {
    int32_t now_s = 0;
    int16_t now_ms = 0;
    clock_read(&now_s, &now_ms);
    int32_t whole = 0;
    int32_t part = duration_ms;
    if (duration_ms >= 1000) {
        whole = duration_ms / 1000;
        part = duration_ms % 1000;
    }
    deadline_seconds = now_s + whole;
    int32_t millis = now_ms + part;
    // Within the last clock step of a second the deadline rounds up to the
    // full second; a carry past 1000 is taken once and not rounded again.
    if (millis > 950 && millis <= 1000) {
        millis = 0;
        ++deadline_seconds;
    }
    if (millis > 1000) {
        ++deadline_seconds;
        millis -= 1000;
    }
    // A negative duration is already due; keep the field in its 16 bits.
    if (millis < -1)
        millis = -1;
    deadline_millis = static_cast<int16_t>(millis);
    clock_deadline_hint(deadline_seconds, deadline_millis);
    return 0;
}

int16_t timer_expired() {
    // While the program waits for it, the machine may sleep until then when
    // nothing else is due.
    clock_deadline_hint(deadline_seconds, deadline_millis);
    int32_t now_s = 0;
    int16_t now_ms = 0;
    clock_read(&now_s, &now_ms);
    if (now_s != deadline_seconds)
        return now_s > deadline_seconds ? 1 : 0;
    return now_ms > deadline_millis ? 1 : 0;
}

void delay_ms(int32_t duration_ms) {
    timer_start(duration_ms);
    while (!timer_expired()) {
    }
}
