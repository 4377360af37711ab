// The local-time reading follows the OS's time zone with its daylight-saving rules. CTest runs
// this program with TZ=Europe/Berlin (under Wine too, which takes the zone from it).
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "platform/local_time.hpp"
#include "shell/daily_restart_task.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// 2024-03-31 00:00:00 UTC (spring forward at 01:00 UTC) and 2024-10-27 00:00:00 UTC (fall back
// at 01:00 UTC).
constexpr std::chrono::system_clock::time_point kSpringDay{std::chrono::seconds(1711843200)};
constexpr std::chrono::system_clock::time_point kAutumnDay{std::chrono::seconds(1729987200)};

constexpr int at(int hour, int minute, int second = 0) {
    return hour * 3600 + minute * 60 + second;
}

TEST(LocalTime, FollowsTheZoneAcrossDaylightSavingChanges) {
    const char* zone = std::getenv("TZ");
    ASSERT_NE(zone, nullptr);
    ASSERT_EQ(std::string(zone), "Europe/Berlin");
    struct Case {
        std::chrono::system_clock::time_point utc;
        int local;
    };
    const Case cases[] = {
        {kSpringDay + 30min, at(1, 30)},       // CET, +1
        {kSpringDay + 1h + 30min, at(3, 30)},  // CEST, +2: 02:xx does not exist that night
        {kSpringDay + 12h + 1min, at(14, 1)}, {kSpringDay + 12h + 1min + 59s, at(14, 1, 59)},
        {kAutumnDay + 30min, at(2, 30)},       // CEST
        {kAutumnDay + 1h + 30min, at(2, 30)},  // CET: 02:30 comes twice
        {kAutumnDay + 13h + 1min, at(14, 1)}, {kAutumnDay + 12h + 1min, at(13, 1)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(glow::platform::local_seconds_of_day(c.utc), c.local)
            << std::chrono::duration_cast<std::chrono::seconds>(c.utc.time_since_epoch()).count();
    }
}

struct EndOfDay {};

// A whole day through the task with the real conversion: the restart comes at 14:01 local time.
std::optional<std::chrono::system_clock::time_point> restart_instant(
    std::chrono::system_clock::time_point midnight_utc) {
    auto wall = midnight_utc;
    Clock::time_point monotonic{};
    std::optional<std::chrono::system_clock::time_point> fired;
    glow::shell::RestartClock clock{
        [&] { return monotonic; },
        [&] { return glow::platform::local_seconds_of_day(wall); },
        [&](Clock::duration pause) -> asio::awaitable<void> {
            if (wall - midnight_utc > 24h) throw EndOfDay{};  // no restart that day: ends the task
            monotonic += pause;
            wall += pause;
            co_return;
        },
    };
    asio::io_context context;
    asio::co_spawn(context,
                   glow::shell::daily_restart_check(
                       monotonic, clock, [&] { fired = wall; },
                       glow::StatusLines{[](std::string_view) {}, [](std::string_view) {}}),
                   [](std::exception_ptr) {});
    context.run();
    return fired;
}

TEST(LocalTime, ADaylightSavingDayRestartsAt1401LocalTime) {
    const auto spring = restart_instant(kSpringDay);
    ASSERT_TRUE(spring.has_value());
    EXPECT_GE(*spring, kSpringDay + 12h + 1min);  // 14:01 CEST is 12:01 UTC
    EXPECT_LT(*spring, kSpringDay + 12h + 1min + 30s);

    const auto autumn = restart_instant(kAutumnDay);
    ASSERT_TRUE(autumn.has_value());
    EXPECT_GE(*autumn, kAutumnDay + 13h + 1min);  // 14:01 CET is 13:01 UTC
    EXPECT_LT(*autumn, kAutumnDay + 13h + 1min + 30s);
}

}  // namespace
