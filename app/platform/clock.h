#pragma once
// Local wall-clock time, replaceable by tests that need a fixed date and time.
#include <functional>

namespace tovel::platform {

struct LocalTime {
    int year = 1970;
    int month = 1;   // 1..12
    int day = 1;     // 1..31
    int hour = 0;    // 0..23
    int minute = 0;
    int second = 0;
};

LocalTime local_now();

// Tests install a source; an empty function restores the system clock.
void set_local_clock_for_test(std::function<LocalTime()> source);

}  // namespace tovel::platform
