// The program's one deadline: every time-out and pause is measured by it.
// Arming replaces any earlier deadline.
#pragma once

#include <cstdint>

// The armed deadline: calendar seconds and a millisecond part (0..1000).
extern int32_t deadline_seconds;
extern int16_t deadline_millis;

// Arms the deadline at now + duration_ms; always 0.
int16_t timer_start(int32_t duration_ms);
// 1 once the deadline has passed, else 0.
int16_t timer_expired();
// Arms the deadline and waits until it has passed, polling nothing else.
void delay_ms(int32_t duration_ms);
