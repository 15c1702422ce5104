// The timed call event: the minute of the day at which the host ends, tested
// while it waits and after each call, and the time at which a call began.
#pragma once

#include <cstdint>

// Forms of event_due.
constexpr int16_t kEventExactMinute = 0;
constexpr int16_t kEventSinceCallBegan = 1;

// Stores the current local hour and minute as the call's start.
void capture_call_time();
// 1 when the event is due: form 0 in its exact minute, form 1 when its time
// lies between the captured call start and now (both included, across
// midnight); any other form gives 0.
int16_t event_due(int16_t form);
