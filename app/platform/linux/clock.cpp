#include "platform/clock.h"

#include <ctime>
#include <mutex>

namespace tovel::platform {

namespace {
std::mutex g_mutex;
std::function<LocalTime()> g_source;
}  // namespace

LocalTime local_now() {
    {
        std::lock_guard lock(g_mutex);
        if (g_source) return g_source();
    }
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

void set_local_clock_for_test(std::function<LocalTime()> source) {
    std::lock_guard lock(g_mutex);
    g_source = std::move(source);
}

}  // namespace tovel::platform
