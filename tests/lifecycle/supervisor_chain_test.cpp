// The whole chain with real processes: the player (its test variant with a headless stand-in
// engine) starts, refreshes autostart, launches the real supervisor beside itself and is killed
// with exit code 3; the supervisor starts it again with "--no-watchdog"; that instance closes
// normally and the supervisor stops.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
const std::string kExe = ".exe";
#else
const std::string kExe;
#endif

int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

TEST(SupervisorChain, ACrashIsRestartedWithNoWatchdogAndANormalCloseStopsTheSupervisor) {
    glow::test::TempDir dir("glowmere-chain");
    const fs::path folder = dir / "Glowmere Player";
    fs::create_directories(folder);
    const fs::path shell = folder / ("glowmere-player" + kExe);
    const fs::path supervisor = folder / ("watchdog" + kExe);
    fs::copy_file(glow::test::self_dir() / ("lifecycle_standin_player" + kExe), shell);
    fs::copy_file(glow::test::self_dir() / ("watchdog" + kExe), supervisor);

    glow::test::ProcessOptions options;
    options.env = {{"XDG_CONFIG_HOME", (dir / "config").string()}};
    options.time_limit = std::chrono::seconds(60);
    // Returns once every holder of the output pipes has ended: both shells and the supervisor.
    const auto outcome = glow::test::run_process(shell, {}, options);
    ASSERT_FALSE(outcome.timed_out) << outcome.out << outcome.err;
    EXPECT_EQ(outcome.exit_code, 3);
    EXPECT_EQ(outcome.err, "");

    std::smatch spawned;
    ASSERT_TRUE(std::regex_search(outcome.out, spawned,
                                  std::regex("Spawning watchdog to monitor PID ([0-9]+): ([^\n]*)\n")))
        << outcome.out;
    const std::string pid = spawned[1].str();
    EXPECT_EQ(spawned[2].str(), supervisor.string());
    for (const std::string& line : {
             std::string("Watchdog spawned successfully\n"),
             "Watchdog starting - monitoring PID " + pid + " at: " + shell.string() + "\n",
             "Initial process (PID " + pid + ") crashed with exit code 3. Starting restart loop...\n",
             std::string("retrying 1/3 - Starting application in 2 seconds..\n"),
             std::string("Launched by watchdog - skipping watchdog spawn\n"),
             std::string("Application exited normally. Watchdog stopping.\n"),
             std::string("Watchdog exiting.\n"),
         }) {
        EXPECT_EQ(count(outcome.out, line), 1) << line << "in:\n" << outcome.out;
    }
    EXPECT_EQ(count(outcome.out, "Autostart enabled successfully\n"), 2) << outcome.out;
    EXPECT_EQ(count(outcome.out, "Application started with PID: "), 1) << outcome.out;
    // Each instance's own lines keep their order.
    EXPECT_LT(outcome.out.find("Application started with PID: "), outcome.out.find("Launched by watchdog"));
    EXPECT_LT(outcome.out.find("Application exited normally"), outcome.out.find("Watchdog exiting."));

#ifdef _WIN32
    // The first start left the Run value, as an administrator sees it.
    const auto reg = glow::test::run_process(
        "C:\\windows\\system32\\reg.exe",
        {"query", "HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "/v", "Glowmere Player"});
    std::cout << "reg query:" << reg.out << std::flush;
    EXPECT_NE(reg.out.find("REG_SZ    \"" + shell.string() + "\" \r\n"), std::string::npos) << reg.out;
#else
    EXPECT_NE(glow::test::read_file(dir / "config" / "autostart" / "com.glowmere.player.desktop")
                  .find("Exec=\"" + shell.string() + "\"\n"),
              std::string::npos);
#endif
}

}  // namespace
