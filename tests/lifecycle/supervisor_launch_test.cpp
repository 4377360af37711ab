// The supervisor launch and the relaunch with real processes: a driver that runs the setup step
// as the shell does, copied into a folder whose path has spaces, beside a stand-in supervisor
// that records how it was started.
#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using glow::test::ProcessOutcome;

#ifdef _WIN32
const std::string kExe = ".exe";
#else
const std::string kExe;
#endif

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class SupervisorLaunch : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(folder_);
        fs::copy_file(glow::test::self_dir() / ("lifecycle_driver" + kExe), shell());
    }

    void add_supervisor() {
        fs::copy_file(glow::test::self_dir() / ("lifecycle_fake_watchdog" + kExe), supervisor());
    }

    ProcessOutcome start(const std::vector<std::string>& arguments, const std::string& mode = "setup") {
        glow::test::ProcessOptions options;
        options.env = {{"GLOWMERE_DRIVER_MODE", mode}, {"XDG_CONFIG_HOME", (dir_ / "config").string()}};
        options.time_limit = std::chrono::seconds(60);
        return glow::test::run_process(shell(), arguments, options);
    }

    fs::path shell() const { return folder_ / ("glowmere-player" + kExe); }
    fs::path supervisor() const { return folder_ / ("watchdog" + kExe); }
    std::vector<std::string> report() const {
        const auto path = folder_ / "watchdog-report.txt";
        return fs::exists(path) ? lines_of(glow::test::read_file(path)) : std::vector<std::string>{};
    }

    // What the driver adds after the setup step's lines.
    static std::string driver_tail() {
#ifdef _WIN32
        return "";
#else
        return "driver: no child left\n";
#endif
    }

    glow::test::TempDir dir_{"glowmere-launch"};
    fs::path folder_ = dir_ / "Glowmere Player" / "with spaces";
};

TEST_F(SupervisorLaunch, StartsTheSupervisorBesideItWithPathAndPid) {
    add_supervisor();
    const auto outcome = start({});
    ASSERT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.err, "");

    const std::regex expected(
        "Autostart enabled successfully\n"
        "Spawning watchdog to monitor PID ([1-9][0-9]*): (.*)\n"
        "Watchdog spawned successfully\n" +
        driver_tail());
    std::smatch match;
    ASSERT_TRUE(std::regex_match(outcome.out, match, expected)) << outcome.out;
    EXPECT_EQ(match[2].str(), supervisor().string());

    // Exactly two arguments: the shell's path as one argument despite its spaces, and the pid.
    std::vector<std::string> expected_report{"arg " + shell().string(), "arg " + match[1].str()};
    auto got = report();
#ifndef _WIN32
    // Only the standard streams reach it, and it has left the session of the shell (which is ours).
    expected_report.insert(expected_report.end(), {"fd 0", "fd 1", "fd 2"});
    ASSERT_EQ(got.size(), expected_report.size() + 1);
    EXPECT_NE(got.back(), "session " + std::to_string(getsid(0)));
    got.pop_back();
    std::sort(got.begin() + 2, got.end());
#endif
    EXPECT_EQ(got, expected_report);
}

TEST_F(SupervisorLaunch, NoSupervisorBesideItIsAWarningOnStandardOutput) {
    const auto outcome = start({});
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.out, "Autostart enabled successfully\nWarning: Watchdog binary not found at " +
                               supervisor().string() + "\n" + driver_tail());
    EXPECT_EQ(outcome.err, "");
}

TEST_F(SupervisorLaunch, OnlyTheExactSwitchSkipsTheLaunch) {
    add_supervisor();
    const auto skipped = start({"--kiosk", "--no-watchdog", "x"});
    EXPECT_EQ(
        skipped.out,
        "Autostart enabled successfully\nLaunched by watchdog - skipping watchdog spawn\n" + driver_tail());
    EXPECT_TRUE(report().empty()) << "no supervisor may be started";

    for (const std::string near_miss : {"--No-Watchdog", "--no-watchdog2", "-no-watchdog"}) {
        fs::remove(folder_ / "watchdog-report.txt");
        const auto started = start({near_miss});
        EXPECT_NE(started.out.find("Watchdog spawned successfully\n"), std::string::npos)
            << near_miss << started.out;
        EXPECT_EQ(report().size() >= 2 ? report()[0] : "", "arg " + shell().string()) << near_miss;
    }
}

TEST_F(SupervisorLaunch, ASupervisorThatCannotStartIsAFailureLine) {
    // Not a program: on Linux it lacks the execute bit, on Windows it is no executable image.
    glow::test::write_file(supervisor(), "not a program");
    const auto outcome = start({});
    EXPECT_EQ(outcome.exit_code, 0);
    const std::regex expected_out(
        "Autostart enabled successfully\n"
        "Spawning watchdog to monitor PID [1-9][0-9]*: .*\n" +
        driver_tail());
    EXPECT_TRUE(std::regex_match(outcome.out, expected_out)) << outcome.out;
    const std::regex expected_err("Failed to spawn watchdog: .+ \\(os error [0-9]+\\)\n");
    EXPECT_TRUE(std::regex_match(outcome.err, expected_err)) << outcome.err;
#ifndef _WIN32
    EXPECT_EQ(outcome.err, "Failed to spawn watchdog: Permission denied (os error 13)\n");
#endif
}

TEST_F(SupervisorLaunch, TheSuccessorGetsTheSameArgumentsInOrder) {
    const std::vector<std::string> arguments{"a b",           "--no-watchdog",  "",     "quo\"te",
                                             "back\\slash\\", "\xC3\xBCnicode", "--x=1"};
    const auto outcome = start(arguments, "relaunch");
    EXPECT_EQ(outcome.out.rfind("relaunched", 0), 0U) << outcome.out;
    EXPECT_EQ(outcome.exit_code, 0);
    std::string record = "run";
    for (const auto& argument : arguments) record += '\x1f' + argument;
    // run_process returns once every holder of its pipes has gone, the successor included.
    EXPECT_EQ(glow::test::read_file(folder_ / "runs.txt"), record + "\n" + record + "\n");
}

}  // namespace
