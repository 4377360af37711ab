#include <ctime>

#include "platform/local_time.hpp"

namespace glow::platform {

int local_seconds_of_day(std::chrono::system_clock::time_point instant) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(instant);
    std::tm local{};
    ::tzset();  // a changed TZ or zone file takes effect at the next reading
    ::localtime_r(&seconds, &local);
    return local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
}

}  // namespace glow::platform
