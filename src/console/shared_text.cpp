/*
 * Formats the local clock into one shared static buffer and tests characters against ASCII ranges.
 */
#include "console/shared_text.h"

#include <cstdio>

#include "platform/clock.h"
#include "platform/state_reset.h"

namespace {

constexpr const char* kWeekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// 24 characters, the line feed and the NUL; room to spare for a clock that
// reports out-of-range fields.
char date_buffer[40];

}  // namespace

template struct ResetFresh<date_buffer>;

char* date_text() {
    DosDateTime now;
    clock_local(&now);
    const char* weekday = now.weekday >= 0 && now.weekday < 7 ? kWeekdays[now.weekday] : "???";
    const char* month = now.month >= 1 && now.month <= 12 ? kMonths[now.month - 1] : "???";
    // The remainders bound each number's width: a day of 123 prints as 23.
    std::snprintf(date_buffer, sizeof date_buffer, "%s %s %02d %02d:%02d:%02d %04d\n", weekday,
                  month, now.day % 100, now.hour % 100, now.minute % 100, now.second % 100,
                  now.year % 10000);
    return date_buffer;
}

// Comparing ranges directly keeps bytes above 127 out, whether char is signed or not.
bool is_word_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}
