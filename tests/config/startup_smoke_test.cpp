#include <gtest/gtest.h>

#include "support/run_process.hpp"

namespace glow {
namespace {

#ifdef _WIN32
constexpr const char* kExe = ".exe";
#else
constexpr const char* kExe = "";
#endif

// Both shipped programs start on a bare system. The Windows player has no web engine to create
// its window with here, so it must take the fatal path: the fixed prefix on stderr and exit 101,
// before any setup-step line. Its start line, naming the build and the engine, still comes first.
TEST(StartupSmoke, PlayerWithoutEngineEndsWith101) {
    const auto outcome = test::run_process(test::self_dir() / (std::string("glowmere-player") + kExe), {});
    ASSERT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.exit_code, 101);
    EXPECT_EQ(outcome.err.rfind("Failed to setup app: ", 0), 0U) << outcome.err;
    EXPECT_EQ(outcome.out,
              "Glowmere Player " GLOW_TEST_VERSION " starting: engine edge, rendering the browser's own\n");
}

TEST(StartupSmoke, WatchdogStartsAndChecksItsArguments) {
    const auto outcome = test::run_process(test::self_dir() / (std::string("watchdog") + kExe), {});
    ASSERT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.err.rfind("Usage: watchdog <app_executable_path> <pid>", 0), 0U) << outcome.err;
}

}  // namespace
}  // namespace glow
