#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>

#include "core/status_lines.hpp"

namespace glow::shell {

// The clocks and the pause of the daily restart check. The shell always uses
// system_restart_clock(); tests link this library and drive a whole day through their own.
struct RestartClock {
    std::function<std::chrono::steady_clock::time_point()> monotonic_now;
    std::function<int()> local_seconds_of_day;  // one reading of the local wall clock
    std::function<asio::awaitable<void>(std::chrono::steady_clock::duration)> sleep;
};

// steady_clock, the system's local time, and a steady_timer on the task's own executor.
RestartClock system_restart_clock();

// Every 30 s: "app is running", then either the skip line (uptime below 120 s), or, in the
// minute 14:01 local time, `request_restart` once, after which the task ends. Runs until then.
asio::awaitable<void> daily_restart_check(std::chrono::steady_clock::time_point start, RestartClock clock,
                                          std::function<void()> request_restart, StatusLines lines);

}  // namespace glow::shell
