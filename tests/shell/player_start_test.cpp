#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

namespace glow::test {
namespace {

std::filesystem::path player() {
#ifdef _WIN32
    return self_dir() / "glowmere-player.exe";
#else
    return self_dir() / "glowmere-player";
#endif
}

// The start line every start writes first, naming the build, the engine and its rendering path.
std::string start_line(const std::string& engine, const std::string& rendering) {
    return "Glowmere Player " GLOW_TEST_VERSION " starting: engine " + engine + ", rendering " + rendering +
           "\n";
}

// A start in which the engine cannot give a window ends with 101 before the setup step has
// written anything (its autostart line would follow the start line on standard output).
TEST(PlayerStart, EndsWith101WhenNoWindowCanBeMade) {
    TempDir home;
    ProcessOptions options;
    options.env = {{"DISPLAY", std::nullopt},
                   {"WAYLAND_DISPLAY", std::nullopt},
                   {"XDG_DATA_HOME", (home / "data").string()},
                   {"XDG_CONFIG_HOME", (home / "config").string()},
                   {"XDG_CACHE_HOME", (home / "cache").string()}};
    const auto outcome = run_process(player(), {"--no-watchdog"}, options);
    ASSERT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.exit_code, 101) << outcome.err;
#ifdef _WIN32
    EXPECT_EQ(outcome.out, start_line("edge", "the browser's own"));
#else
    EXPECT_EQ(outcome.out, start_line("webkit", "none (no display)"));
#endif
#ifdef _WIN32
    // No web view engine is built into the Windows player yet: the window cannot be created.
    EXPECT_TRUE(outcome.err.starts_with("Failed to setup app: ")) << outcome.err;
#else
    // Without a display the shell itself cannot start.
    EXPECT_TRUE(outcome.err.starts_with("error while running the shell: ")) << outcome.err;
#endif
    EXPECT_TRUE(outcome.err.ends_with("\n")) << outcome.err;
}

#ifndef _WIN32
// The engine of a Linux start: the switch, else the settings file, else WebKitGTK. Without a
// display and without chromium on PATH each engine fails in its own way, which tells which one ran:
// WebKitGTK cannot start the shell at all, chromium cannot make the window ("Failed to setup app"),
// as a missing Edge on Windows; the start line names it too. Whatever was wrong with the choice is
// one line on standard error before that.
TEST(PlayerStart, EngineChosenBySwitchElseSettingsFile) {
    const std::string no_display = "error while running the shell: cannot open the display\n";
    const std::string no_chromium_head =
        "Failed to setup app: Chromium is not installed: no chromium in any folder of PATH (";
    const std::string fallback = "; using the default engine webkit\n";
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::string> file;  // the settings file's contents, if there is one
        std::string first_line;           // the note before the failure, if any
        bool chromium;                    // whether the chromium engine ran
    };
    const std::vector<Case> cases{
        {{"--no-watchdog"}, std::nullopt, "", false},
        {{"--no-watchdog", "--engine=chromium"}, std::nullopt, "", true},
        {{"--engine=chromium", "--no-watchdog"}, "engine=webkit\n", "", true},
        {{"--no-watchdog"}, "# chosen on site\nengine = chromium\n", "", true},
        {{"--no-watchdog", "--engine=webkit"}, "engine=chromium\n", "", false},
        {{"--no-watchdog", "--engine=blink"},
         "engine=chromium\n",
         "engine: unknown engine \"blink\" in --engine=blink (webkit or chromium)" + fallback,
         false},
        {{"--no-watchdog"},
         "engine=Chromium\n",
         "engine: settings file {file}: unknown engine \"Chromium\" (webkit or chromium)" + fallback,
         false},
        {{"--no-watchdog"},
         "chromium\n",
         "engine: settings file {file} is ignored, line 1: expected key = value" + fallback,
         false},
        {{"--no-watchdog"},
         "colour=red\nengine=chromium\n",
         "engine: settings file {file}, line 1: unknown key \"colour\" ignored\n",
         true},
    };
    for (const auto& c : cases) {
        TempDir home;
        const auto file = home / "config" / "com.glowmere.player" / "player.conf";
        if (c.file) {
            std::filesystem::create_directories(file.parent_path());
            write_file(file, *c.file);
        }
        std::filesystem::create_directories(home / "bin");
        ProcessOptions options;
        options.env = {{"DISPLAY", std::nullopt},
                       {"WAYLAND_DISPLAY", std::nullopt},
                       {"PATH", (home / "bin").string()},
                       {"XDG_DATA_HOME", (home / "data").string()},
                       {"XDG_CONFIG_HOME", (home / "config").string()},
                       {"XDG_CACHE_HOME", (home / "cache").string()}};
        const auto outcome = run_process(player(), c.arguments, options);
        std::string shown;
        for (const auto& argument : c.arguments) shown += argument + " ";
        ASSERT_FALSE(outcome.timed_out) << shown;
        EXPECT_EQ(outcome.exit_code, 101) << shown << outcome.err;
        EXPECT_EQ(outcome.out, c.chromium ? start_line("chromium", "the browser's own")
                                          : start_line("webkit", "none (no display)"))
            << shown;
        std::string expected = c.first_line;
        if (const auto at = expected.find("{file}"); at != std::string::npos)
            expected.replace(at, 6, file.string());
        if (c.chromium) {
            expected += no_chromium_head + (home / "bin").string() +
                        "); install the chromium package or choose the webkit engine\n";
        } else {
            expected += no_display;
        }
        EXPECT_EQ(outcome.err, expected) << shown << (c.file ? *c.file : "");
    }
}
#endif

}  // namespace
}  // namespace glow::test
