#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// The once-a-day restart decision: pure, so that a whole day can be driven through it in a table.
namespace glow::daily_restart {

inline constexpr std::chrono::seconds kCheckInterval{30};
inline constexpr std::int64_t kMinimumUptimeSeconds = 120;
inline constexpr int kRestartHour = 14;
inline constexpr int kRestartMinute = 1;

inline constexpr std::string_view kRunningLine = "app is running\n";

enum class Decision {
    too_young,     // uptime below the minimum: the skip line, no time test
    keep_running,  // old enough, but not the restart minute
    restart,
};

// Whole seconds since the start instant; fractions are dropped and a clock that reads earlier
// than the start counts as zero.
std::int64_t uptime_seconds(std::chrono::nanoseconds since_start);

// `local_seconds` is one reading of the local wall clock as seconds since local midnight
// (hour * 3600 + minute * 60 + second); hour and minute both come from it.
Decision decide(std::int64_t uptime, int local_seconds);

// "Skipping restart check - app just started (uptime: {uptime}s)\n"
std::string skip_line(std::int64_t uptime);

}  // namespace glow::daily_restart
