// The supervisor's own log writer: entry format, rotation at its cap keeping the newest lines,
// and its place in the per-user state folder (Linux and Wine).
#include "log_file.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/temp_dir.hpp"

namespace glow::watchdog {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty list, because the loop then never runs. Binary mode
// keeps any carriage return in the line instead of dropping it on Windows.
std::vector<std::string> lines_of(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(WatchdogLog, RotationDecisionAndEntries) {
    const LogLimits limits{100, 5};
    // An empty file is not rotated even when the entry alone exceeds the cap. Otherwise the sum
    // decides: 90 + 10 = 100 still fits, 91 + 10 = 101 does not. With a file count of 1 there is
    // no rotation at all.
    EXPECT_FALSE(log_must_rotate(0, 500, limits));
    EXPECT_FALSE(log_must_rotate(90, 10, limits));
    EXPECT_TRUE(log_must_rotate(91, 10, limits));
    EXPECT_FALSE(log_must_rotate(500, 10, {100, 1}));
    EXPECT_EQ(kLogLimits.max_bytes, 1048576U);
    EXPECT_EQ(kLogLimits.files, 5U);

    using namespace std::chrono;
    const auto when = sys_days{year{2026} / 12 / 15} + hours{11} + minutes{2} + seconds{3} + milliseconds{4};
    // One trailing newline ends the entry and adds no empty one, while an inner newline starts a
    // new entry with its own full prefix.
    EXPECT_EQ(log_entries(when, 77, "out", "Watchdog exiting.\n"),
              "2026-12-15T11:02:03.004Z watchdog[77] out: Watchdog exiting.\n");
    EXPECT_EQ(log_entries(when, 77, "err", "a\nb"),
              "2026-12-15T11:02:03.004Z watchdog[77] err: a\n2026-12-15T11:02:03.004Z watchdog[77] err: b\n");
}

TEST(WatchdogLog, RotatesAtItsCapAndKeepsTheNewestLines) {
    test::TempDir dir("glowmere-wdlog");
    const auto file = dir / "state" / "watchdog.log";
    // An entry takes at least 50 bytes, so 200 of them exceed the 4 * 1500 bytes allowed and the
    // oldest must be dropped.
    LogWriter writer(file, {1500, 4});
    for (int i = 1; i <= 200; ++i) writer.write("out", "retry " + std::to_string(i) + "\n");
    for (const char* name : {"watchdog.log", "watchdog.log.1", "watchdog.log.2", "watchdog.log.3"}) {
        ASSERT_TRUE(fs::exists(dir / "state" / name)) << name;
        EXPECT_LE(fs::file_size(dir / "state" / name), 1500U) << name;
    }
    EXPECT_FALSE(fs::exists(dir / "state" / "watchdog.log.4"));
    std::vector<std::string> kept;
    // The highest suffix holds the oldest lines, so this order rebuilds the sequence as it was
    // written.
    for (const char* name : {"watchdog.log.3", "watchdog.log.2", "watchdog.log.1", "watchdog.log"}) {
        for (auto& line : lines_of(dir / "state" / name)) kept.push_back(line);
    }
    ASSERT_FALSE(kept.empty());
    EXPECT_NE(kept.back().find("out: retry 200"), std::string::npos) << kept.back();
    // The first surviving number is left open. From there each must follow the last, which shows
    // that rotation neither loses nor repeats a line.
    for (std::size_t i = 1; i < kept.size(); ++i) {
        const int previous = std::atoi(kept[i - 1].substr(kept[i - 1].rfind(' ') + 1).c_str());
        ASSERT_EQ(std::atoi(kept[i].substr(kept[i].rfind(' ') + 1).c_str()), previous + 1);
    }
}

TEST(WatchdogLog, LivesInThePerUserStateFolder) {
    test::TempDir dir("glowmere-state");
#ifdef _WIN32
    _putenv_s("LOCALAPPDATA", dir.path().string().c_str());
    EXPECT_EQ(log_file_path(), dir / "com.glowmere.player" / "logs" / "watchdog.log");
#else
    setenv("XDG_STATE_HOME", dir.path().c_str(), 1);
    EXPECT_EQ(log_file_path(), dir / "com.glowmere.player" / "watchdog.log");
#endif
}

}  // namespace
}  // namespace glow::watchdog
