// The daily restart check driven through whole days by a simulated clock: the task's sleeps
// return at once and move the simulated monotonic and wall clocks forward.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "platform/local_time.hpp"
#include "shell/daily_restart_task.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using glow::shell::RestartClock;

constexpr std::chrono::nanoseconds at(int hour, int minute, int second) {
    return std::chrono::hours(hour) + std::chrono::minutes(minute) + std::chrono::seconds(second);
}
constexpr int seconds_of(std::chrono::nanoseconds wall) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(wall).count() % 86400);
}

struct EndOfSimulation {};

// A shell's day: the wall clock starts at `start_wall` (time since local midnight); each pause
// lasts its length plus `drift`, the time a check itself takes.
struct SimulatedDay {
    explicit SimulatedDay(std::chrono::nanoseconds start_wall, std::chrono::nanoseconds check_drift = 0ns)
        : wall(start_wall), drift(check_drift) {}

    std::chrono::nanoseconds wall;
    std::chrono::nanoseconds drift;
    std::chrono::nanoseconds limit = 26h;  // simulated time after which the run ends
    std::optional<std::pair<int, std::chrono::nanoseconds>> wall_jump;  // at check n, set the wall clock

    // What the task wrote, with the local time of the check it belongs to.
    struct Line {
        int local;
        std::string text;
    };
    std::vector<Line> lines;
    std::vector<int> restarts;  // local times at which the restart was requested
    bool task_ended = false;

    Clock::time_point monotonic{};
    std::chrono::nanoseconds elapsed = 0ns;
    int checks = 0;
    int last_reading = -1;
    int readings = 0;

    // Returns a reading function; tests may replace it with a real time-zone conversion.
    std::function<int()> local_reading = [this] { return seconds_of(wall); };

    void run(std::chrono::nanoseconds started_after = 0ns) {
        const Clock::time_point start = monotonic;
        monotonic += started_after;
        RestartClock clock{
            [this] { return monotonic; },
            [this] {
                ++readings;
                last_reading = local_reading();
                return last_reading;
            },
            [this](Clock::duration pause) -> asio::awaitable<void> {
                const auto step = std::chrono::duration_cast<std::chrono::nanoseconds>(pause) + drift;
                if (elapsed + step > limit) throw EndOfSimulation{};
                elapsed += step;
                monotonic += step;
                wall += step;
                ++checks;
                if (wall_jump && wall_jump->first == checks) wall = wall_jump->second;
                co_return;
            },
        };
        glow::StatusLines status{
            [this](std::string_view text) {
                lines.push_back({seconds_of(wall), std::string(text)});
            },
            [](std::string_view text) { ADD_FAILURE() << "unexpected error line " << text; },
        };
        asio::io_context context;
        asio::co_spawn(context,
                       glow::shell::daily_restart_check(
                           start, clock, [this] { restarts.push_back(last_reading); }, status),
                       [this](std::exception_ptr error) {
                           if (!error) task_ended = true;
                       });
        context.run();
    }

    [[nodiscard]] int count(std::string_view text) const {
        int n = 0;
        for (const auto& line : lines) n += line.text == text ? 1 : 0;
        return n;
    }
};

TEST(DailyRestartCheck, ShellUpSince1300RestartsAtTheFirstCheckIn1401) {
    SimulatedDay day{at(13, 0, 0), 7ms};
    day.run();
    ASSERT_EQ(day.restarts.size(), 1U);
    EXPECT_GE(day.restarts[0], seconds_of(at(14, 1, 0)));
    EXPECT_LE(day.restarts[0], seconds_of(at(14, 1, 29)));  // the first check of the minute, not a later one
    EXPECT_TRUE(day.task_ended);
    // The restart check was the last one: nothing is written after it.
    EXPECT_EQ(day.lines.back().text, "app is running\n");
    EXPECT_EQ(day.lines.back().local, day.restarts[0]);
    // Heartbeat at every check; skip lines only at 30, 60 and 90 seconds of uptime.
    EXPECT_EQ(day.count("app is running\n"), day.checks);
    const std::vector<std::string> expected_start{
        "app is running\n", "Skipping restart check - app just started (uptime: 30s)\n",
        "app is running\n", "Skipping restart check - app just started (uptime: 60s)\n",
        "app is running\n", "Skipping restart check - app just started (uptime: 90s)\n",
        "app is running\n", "app is running\n"};
    ASSERT_GE(day.lines.size(), expected_start.size());
    for (std::size_t i = 0; i < expected_start.size(); ++i)
        EXPECT_EQ(day.lines[i].text, expected_start[i]) << i;
    EXPECT_EQ(day.readings, day.checks);  // one local-time reading per check
}

TEST(DailyRestartCheck, StartAt1400DoesNotRestartThatDay) {
    // Checks at 14:00:30, 14:01:00 and 14:01:30 are too young; the one at 120 s is at 14:02:00.
    SimulatedDay day{at(14, 0, 0)};
    day.limit = 23h;
    day.run();
    EXPECT_TRUE(day.restarts.empty());
    EXPECT_FALSE(day.task_ended);
    ASSERT_GE(day.lines.size(), 7U);
    EXPECT_EQ(day.lines[1].local, seconds_of(at(14, 0, 30)));
    EXPECT_EQ(day.lines[3].text, "Skipping restart check - app just started (uptime: 60s)\n");
    EXPECT_EQ(day.lines[3].local, seconds_of(at(14, 1, 0)));
    EXPECT_EQ(day.lines[5].text, "Skipping restart check - app just started (uptime: 90s)\n");
    EXPECT_EQ(day.lines[5].local, seconds_of(at(14, 1, 30)));
    EXPECT_EQ(day.lines[6].local, seconds_of(at(14, 2, 0)));
    EXPECT_EQ(day.count("app is running\n"), day.checks);
}

TEST(DailyRestartCheck, TheSuccessorStartedIn1401DoesNotRestartAgain) {
    SimulatedDay day{at(14, 1, 5), 3ms};
    day.limit = 23h;
    day.run();
    EXPECT_TRUE(day.restarts.empty());
}

TEST(DailyRestartCheck, ChecksAt140059And140200DoNotFireButTheMinuteBetweenDoes) {
    {
        // Old enough; checks at 14:00:59 (no) and 14:01:29 (yes).
        SimulatedDay day{at(12, 0, 59)};
        day.run();
        ASSERT_EQ(day.restarts.size(), 1U);
        EXPECT_EQ(day.restarts[0], seconds_of(at(14, 1, 29)));
    }
    {
        // Checks at 14:00:30 and then 14:01:00 fires.
        SimulatedDay day{at(12, 0, 0)};
        day.run();
        ASSERT_EQ(day.restarts.size(), 1U);
        EXPECT_EQ(day.restarts[0], seconds_of(at(14, 1, 0)));
    }
    {
        // The wall clock jumps from 14:00:30 to 14:02:00: no restart that day.
        SimulatedDay day{at(13, 0, 0)};
        day.wall_jump = {(at(14, 0, 30) - at(13, 0, 0)) / 30s + 1, at(14, 2, 0)};
        day.limit = 23h;
        day.run();
        EXPECT_TRUE(day.restarts.empty());
    }
}

TEST(DailyRestartCheck, UptimeOf119Point9SecondsSkipsEvenIn1401) {
    // Pauses of 29.975 s: the fourth check comes at 119.9 s of uptime, at 14:01:30 local time.
    SimulatedDay day{at(14, 1, 30) - 119900ms, -25ms};
    day.limit = 119900ms + 10s;
    day.run();
    ASSERT_EQ(day.checks, 4);
    EXPECT_TRUE(day.restarts.empty());
    ASSERT_EQ(day.lines.size(), 8U);
    EXPECT_EQ(day.lines[7].text, "Skipping restart check - app just started (uptime: 119s)\n");
    EXPECT_EQ(day.lines[7].local, seconds_of(at(14, 1, 30)));
}

TEST(DailyRestartCheck, UptimeCountsFromTheStartInstantNotFromTheFirstSleep) {
    // The start instant was read 100 s before the task ran: its first check is old enough.
    SimulatedDay day{at(14, 0, 40)};
    day.run(100s);
    ASSERT_EQ(day.restarts.size(), 1U);
    EXPECT_EQ(day.restarts[0], seconds_of(at(14, 1, 10)));
    EXPECT_EQ(day.count("Skipping restart check - app just started (uptime: 30s)\n"), 0);
}

}  // namespace
