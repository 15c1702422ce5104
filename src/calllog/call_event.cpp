/*
 * Tells whether the host's timed event is due by comparing times packed as one hour-and-minute
 * number; capture_call_time must run at the call's start, because form 1 measures from it.
 */
#include "calllog/call_event.h"

#include "config/tables.h"
#include "platform/clock.h"

namespace {
constexpr int kDayHhmm = 2400;

int hhmm(int hour, int minute) {
    return hour * 100 + minute;
}
}  // namespace

void capture_call_time() {
    DosDateTime now;
    clock_local(&now);
    call_state.call_start_hour = static_cast<int16_t>(now.hour);
    call_state.call_start_minute = static_cast<int16_t>(now.minute);
}

int16_t event_due(int16_t form) {
    DosDateTime now;
    clock_local(&now);
    if (form == kEventExactMinute)
        return now.hour == host_config.event_hour && now.minute == host_config.event_minute ? 1 : 0;
    if (form != kEventSinceCallBegan)
        return 0;
    int event = hhmm(host_config.event_hour, host_config.event_minute);
    const int start = hhmm(call_state.call_start_hour, call_state.call_start_minute);
    int current = hhmm(now.hour, now.minute);
    if (start > current) {  // midnight passed since the call began
        // With start 2350, now 0020 and event 0010, event becomes 2410 and current 2420, so 2350
        // <= 2410 <= 2420 gives 1.
        if (event <= current)
            event += kDayHhmm;
        current += kDayHhmm;
    }
    return start <= event && event <= current ? 1 : 0;
}
