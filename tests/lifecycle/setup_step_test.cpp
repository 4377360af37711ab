// The setup step in process: its three actions in order, each reporting its own outcome, none
// stopping the next. (The supervisor is skipped here; the launch itself runs in the driver tests.)
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/setup_step_internal.hpp"
#include "support/temp_dir.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using namespace std::chrono_literals;

struct Recorded {
    std::vector<std::pair<char, std::string>> lines;  // 'o' standard output, 'e' standard error
    glow::StatusLines sink() {
        return {[this](std::string_view text) { lines.emplace_back('o', std::string(text)); },
                [this](std::string_view text) { lines.emplace_back('e', std::string(text)); }};
    }
};

struct EndOfSimulation {};

// A clock whose pauses return at once until `checks` have passed.
glow::shell::RestartClock driven_clock(int checks, bool* restarted_clock_read) {
    auto now = std::make_shared<std::chrono::steady_clock::time_point>();
    auto left = std::make_shared<int>(checks);
    return {
        [now, restarted_clock_read] {
            *restarted_clock_read = true;
            return *now;
        },
        [] { return 14 * 3600 + 60; },
        [now, left](std::chrono::steady_clock::duration pause) -> asio::awaitable<void> {
            if ((*left)-- == 0) throw EndOfSimulation{};
            *now += pause;
            co_return;
        },
    };
}

glow::shell::SetupContext context_for(asio::io_context& io, std::function<void()> restart) {
    glow::shell::SetupContext context;
    context.arguments = {"glowmere-player", "--no-watchdog"};
#ifdef _WIN32
    context.autostart = {"Glowmere Player Setup Test", "C:\\Glowmere Player\\glowmere-player.exe", {}};
#else
    context.autostart = {"Glowmere Player", "/opt/Glowmere Player/glowmere-player", {}};
#endif
    context.workers = io.get_executor();
    context.request_restart = std::move(restart);
    return context;
}

class SetupStep : public testing::Test {
protected:
#ifndef _WIN32
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("XDG_CONFIG_HOME");
    }
#else
    void TearDown() override {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
                           L"Glowmere Player Setup Test");
    }
#endif
    glow::test::TempDir dir_{"glowmere-setup"};
};

TEST_F(SetupStep, AutostartThenSupervisorThenTheRestartCheckInTheBackground) {
    asio::io_context io;
    Recorded recorded;
    int restarts = 0;
    bool clock_read = false;
    glow::shell::run_setup_step_with(context_for(io, [&] { ++restarts; }), recorded.sink(),
                                     driven_clock(3, &clock_read));
    EXPECT_TRUE(clock_read) << "the start instant is read in the setup step";
    // The check has not run yet: it is a task on the worker executor.
    const std::vector<std::pair<char, std::string>> before{
        {'o', "Autostart enabled successfully\n"},
        {'o', "Launched by watchdog - skipping watchdog spawn\n"},
    };
    EXPECT_EQ(recorded.lines, before);
    io.run();
    // 14:01 local time, but never 120 s of uptime within three checks.
    EXPECT_EQ(restarts, 0);
    ASSERT_EQ(recorded.lines.size(), 2U + 6U);
    EXPECT_EQ(recorded.lines[2], std::make_pair('o', std::string("app is running\n")));
    EXPECT_EQ(recorded.lines[3],
              std::make_pair('o', std::string("Skipping restart check - app just started (uptime: 30s)\n")));
    EXPECT_EQ(recorded.lines.back(),
              std::make_pair('o', std::string("Skipping restart check - app just started (uptime: 90s)\n")));
}

#ifdef _WIN32
// The private prefix's own consent store, as Windows keeps it when a user has switched location
// off for desktop programs.
class SetupStepWithLocationDenied : public SetupStep {
protected:
    static constexpr const wchar_t* kKey =
        L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\"
        L"ConsentStore\\location\\NonPackaged";
    void SetUp() override {
        HKEY existing = nullptr;
        created_ = RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &existing) != ERROR_SUCCESS;
        if (existing != nullptr) RegCloseKey(existing);
        const wchar_t deny[] = L"Deny";
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"Value", REG_SZ, deny, sizeof deny),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, L"Value");
        if (created_) RegDeleteKeyW(HKEY_CURRENT_USER, kKey);
        SetupStep::TearDown();
    }
    bool created_ = false;
};

TEST_F(SetupStepWithLocationDenied, OneWarningLineAfterTheSupervisorsLine) {
    asio::io_context io;
    Recorded recorded;
    bool clock_read = false;
    glow::shell::run_setup_step_with(context_for(io, [] {}), recorded.sink(), driven_clock(0, &clock_read));
    ASSERT_EQ(recorded.lines.size(), 3U);
    EXPECT_EQ(recorded.lines[1],
              std::make_pair('o', std::string("Launched by watchdog - skipping watchdog spawn\n")));
    EXPECT_EQ(recorded.lines[2].first, 'o');
    EXPECT_EQ(recorded.lines[2].second.rfind("Wi-Fi scan blocked by Windows' Location privacy setting (\"Let "
                                             "desktop apps access your location\" is off): ",
                                             0),
              0U)
        << recorded.lines[2].second;
    EXPECT_NE(recorded.lines[2].second.find("LetAppsAccessLocation"), std::string::npos);
    io.run();
}
#endif

#ifndef _WIN32
TEST_F(SetupStep, AFailedAutostartIsOneLineAndTheOtherStepsStillRun) {
    glow::test::write_file(dir_ / "config", "a file where the config directory should be");
    asio::io_context io;
    Recorded recorded;
    int restarts = 0;
    bool clock_read = false;
    glow::shell::run_setup_step_with(context_for(io, [&] { ++restarts; }), recorded.sink(),
                                     driven_clock(5, &clock_read));
    ASSERT_EQ(recorded.lines.size(), 2U);
    EXPECT_EQ(recorded.lines[0].first, 'e');
    EXPECT_EQ(recorded.lines[0].second.rfind("Failed to enable autostart: ", 0), 0U)
        << recorded.lines[0].second;
    EXPECT_EQ(recorded.lines[0].second.back(), '\n');
    EXPECT_EQ(recorded.lines[1],
              std::make_pair('o', std::string("Launched by watchdog - skipping watchdog spawn\n")));
    io.run();
    // The fourth check is at 120 s and 14:01: the restart is requested.
    EXPECT_EQ(restarts, 1);
}
#endif

}  // namespace
