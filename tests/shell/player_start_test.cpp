#include <gtest/gtest.h>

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

// A start in which the engine cannot give a window ends with 101 before the setup step has
// written anything (its autostart line would come first on standard output).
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
    EXPECT_EQ(outcome.out, "");
#ifdef _WIN32
    // No web view engine is built into the Windows player yet: the window cannot be created.
    EXPECT_TRUE(outcome.err.starts_with("Failed to setup app: ")) << outcome.err;
#else
    // Without a display the shell itself cannot start.
    EXPECT_TRUE(outcome.err.starts_with("error while running the shell: ")) << outcome.err;
#endif
    EXPECT_TRUE(outcome.err.ends_with("\n")) << outcome.err;
}

}  // namespace
}  // namespace glow::test
