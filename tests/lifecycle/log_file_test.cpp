// The shell's log file: where it lives, rotation at its cap keeping the newest lines, and a disk
// that takes nothing (Linux: /dev/full) costing log lines only. Under Wine the same with the
// Windows folder.
#include "platform/log_file.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/temp_dir.hpp"

namespace glow::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void set_env(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

std::vector<std::string> lines_of(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The number at the end of an entry "… out: line <n>".
int number_of(const std::string& entry) {
    return std::atoi(entry.substr(entry.rfind(' ') + 1).c_str());
}

TEST(ShellLogFile, LivesInThePerUserStateFolder) {
    test::TempDir dir("glowmere-state");
#ifdef _WIN32
    set_env("LOCALAPPDATA", dir.path().string());
    EXPECT_EQ(log_folder(), dir / "com.glowmere.player" / "logs");
#else
    set_env("XDG_STATE_HOME", dir.path().string());
    EXPECT_EQ(log_folder(), dir / "com.glowmere.player");
    set_env("XDG_STATE_HOME", "relative/ignored");
    set_env("HOME", dir.path().string());
    EXPECT_EQ(log_folder(), dir / ".local" / "state" / "com.glowmere.player");
#endif
}

TEST(ShellLogFile, RotatesAtItsCapAndKeepsTheNewestLines) {
    test::TempDir dir("glowmere-log");
    const auto file = dir / "logs" / "player.log";  // the folder is made by the writer
    const logfile::Limits limits{2000, 3};
    {
        LogFile log(file, limits, "player");
        for (int i = 1; i <= 300; ++i)
            log.append(i % 2 == 0 ? "err" : "out", "line " + std::to_string(i) + "\n");
        ASSERT_TRUE(log.flush(30s));
    }
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(fs::exists(dir / "logs" / "player.log.1"));
    EXPECT_TRUE(fs::exists(dir / "logs" / "player.log.2"));
    EXPECT_FALSE(fs::exists(dir / "logs" / "player.log.3"));

    std::vector<std::string> kept;
    for (const char* name : {"player.log.2", "player.log.1", "player.log"}) {
        const auto path = dir / "logs" / name;
        EXPECT_LE(fs::file_size(path), limits.max_bytes) << name;
        for (auto& line : lines_of(path)) kept.push_back(line);
    }
    ASSERT_FALSE(kept.empty());
    // Oldest file first: one unbroken run of entries that ends with the last one written.
    EXPECT_EQ(number_of(kept.back()), 300);
    for (std::size_t i = 1; i < kept.size(); ++i) ASSERT_EQ(number_of(kept[i]), number_of(kept[i - 1]) + 1);
    EXPECT_GT(number_of(kept.front()), 1);  // the oldest lines went with the dropped file
    EXPECT_NE(kept.back().find(" player["), std::string::npos);
    EXPECT_NE(kept.back().find("] err: line 300"), std::string::npos) << kept.back();
    EXPECT_EQ(kept.back()[10], 'T');
}

#ifndef _WIN32
TEST(ShellLogFile, ADiskThatTakesNothingCostsLogLinesOnly) {
    LogFile log("/dev/full", {1000, 3}, "player");
    for (int i = 0; i < 100; ++i) log.append("err", "lost\n");
    EXPECT_TRUE(log.flush(30s));
}
#endif

}  // namespace
}  // namespace glow::platform
