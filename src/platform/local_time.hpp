#pragma once

#include <chrono>

namespace glow::platform {

// The wall-clock time of day at `instant` in the operating system's time zone, daylight saving
// included, as hour * 3600 + minute * 60 + second.
int local_seconds_of_day(std::chrono::system_clock::time_point instant);

}  // namespace glow::platform
