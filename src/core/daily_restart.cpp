/*
 * Turns an uptime and one local clock reading into a verdict; it reads no clock and keeps no state
 * itself.
 */
#include "core/daily_restart.hpp"

namespace glow::daily_restart {

std::int64_t uptime_seconds(std::chrono::nanoseconds since_start) {
    if (since_start.count() < 0) return 0;
    return std::chrono::duration_cast<std::chrono::seconds>(since_start).count();
}

Decision decide(std::int64_t uptime, int local_seconds) {
    // The 120 s minimum outlasts the 60 s restart minute, so a process started within that minute
    // is not told to restart in it again.
    if (uptime < kMinimumUptimeSeconds) return Decision::too_young;
    const bool restart_hour =
        local_seconds >= kRestartHour * 3600 && local_seconds <= kRestartHour * 3600 + 3599;
    // Seconds 50460 to 50519 pass: 50460 / 60 = 841 and 841 % 60 = 1.
    const bool restart_minute = (local_seconds / 60) % 60 == kRestartMinute;
    return restart_hour && restart_minute ? Decision::restart : Decision::keep_running;
}

std::string skip_line(std::int64_t uptime) {
    return "Skipping restart check - app just started (uptime: " + std::to_string(uptime) + "s)\n";
}

}  // namespace glow::daily_restart
