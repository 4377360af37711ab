#include "shell/daily_restart_task.hpp"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/daily_restart.hpp"
#include "platform/local_time.hpp"

namespace glow::shell {

RestartClock system_restart_clock() {
    return {
        [] { return std::chrono::steady_clock::now(); },
        [] { return platform::local_seconds_of_day(std::chrono::system_clock::now()); },
        [](std::chrono::steady_clock::duration pause) -> asio::awaitable<void> {
            asio::steady_timer timer(co_await asio::this_coro::executor, pause);
            std::error_code ignored;  // only a cancel could end it early, and nobody cancels
            co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        },
    };
}

asio::awaitable<void> daily_restart_check(std::chrono::steady_clock::time_point start, RestartClock clock,
                                          std::function<void()> request_restart, StatusLines lines) {
    namespace rule = daily_restart;
    for (;;) {
        // Each pause starts after the previous check, so the checks drift slowly later.
        co_await clock.sleep(rule::kCheckInterval);
        lines.out(rule::kRunningLine);
        const int local = clock.local_seconds_of_day();
        const auto uptime = rule::uptime_seconds(clock.monotonic_now() - start);
        switch (rule::decide(uptime, local)) {
            case rule::Decision::too_young:
                lines.out(rule::skip_line(uptime));
                break;
            case rule::Decision::keep_running:
                break;
            case rule::Decision::restart:
                // The main thread ends the loop and relaunches; this task has nothing left to do.
                if (request_restart) request_restart();
                co_return;
        }
    }
}

}  // namespace glow::shell
