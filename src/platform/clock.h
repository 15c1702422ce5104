// The PC's clock as the program reads it: calendar time with a millisecond
// part, and the local date and time of day.
#pragma once

#include <cstdint>

// Each call services the machine first.

// One reading: calendar seconds and the millisecond part of the time of day,
// in steps of 10 ms (the DOS clock reports hundredths of a second).
void clock_read(int32_t* seconds, int16_t* millis);
// Calendar time in whole seconds.
int32_t clock_seconds();

// The deadline the program is waiting for: it has passed at the first
// reading later than `seconds` and `millis` (clock_read's form). A machine
// that has nothing else to do sleeps until then rather than looking at the
// time on every clock tick. The hint holds only until the machine next finds
// something to do or has slept, so a waiting loop gives it on every pass,
// before it reads the clock. Does not service the machine.
void clock_deadline_hint(int32_t seconds, int16_t millis);

struct DosDateTime {
    int year = 0;     // four digits
    int month = 0;    // 1..12
    int day = 0;      // 1..31
    int weekday = 0;  // 0 = Sunday
    int hour = 0;
    int minute = 0;
    int second = 0;
    int hundredths = 0;
};
// The local date and time of day.
void clock_local(DosDateTime* out);
