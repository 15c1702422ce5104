#include "platform/pc/clock.h"

#include <ctime>

#include "platform/clock.h"
#include "platform/pc/machine.h"

namespace pc {

namespace {
int64_t reading_us(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}
}  // namespace

int64_t monotonic_ms() {
    return reading_us(CLOCK_MONOTONIC) / 1000;
}

RealClock::RealClock()
    : anchor_epoch_us_(reading_us(CLOCK_REALTIME)), anchor_mono_us_(reading_us(CLOCK_MONOTONIC)) {}

int64_t RealClock::peek_us() const {
    return anchor_epoch_us_ + (reading_us(CLOCK_MONOTONIC) - anchor_mono_us_);
}

}  // namespace pc

namespace {
int64_t program_reading() {
    pc::Machine& m = pc::current();
    m.service();
    // A reading that found work (a byte arriving, an interrupt) does not move
    // a virtual clock on: the program takes bytes as fast as they come, as it
    // would between two ticks of a real clock, and a loop that reads the
    // clock once per byte keeps up with any line rate.
    if (m.last_service_busy())
        return m.clock().peek_ms();
    return m.clock().read_ms();
}
}  // namespace

void clock_read(int32_t* seconds, int16_t* millis) {
    int64_t ms = program_reading();
    *seconds = static_cast<int32_t>(ms / 1000);
    *millis = static_cast<int16_t>((ms % 1000) / 10 * 10);
}

int32_t clock_seconds() {
    return static_cast<int32_t>(program_reading() / 1000);
}

void clock_deadline_hint(int32_t seconds, int16_t millis) {
    // The first millisecond whose reading, in 10 ms steps, is past `millis`;
    // past the last step of the second it is the next second's start.
    const int64_t step = millis < 0 ? 0 : (millis / 10 + 1) * 10;
    const int64_t second_ms = static_cast<int64_t>(seconds) * 1000;
    pc::current().set_deadline_ms(step >= 1000 ? second_ms + 1000 : second_ms + step);
}

void clock_local(DosDateTime* out) {
    int64_t ms = program_reading();
    time_t t = static_cast<time_t>(ms / 1000);
    tm local{};
    localtime_r(&t, &local);
    out->year = local.tm_year + 1900;
    out->month = local.tm_mon + 1;
    out->day = local.tm_mday;
    out->weekday = local.tm_wday;
    out->hour = local.tm_hour;
    out->minute = local.tm_min;
    out->second = local.tm_sec;
    out->hundredths = static_cast<int>((ms % 1000) / 10);
}
