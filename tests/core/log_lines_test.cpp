/*
 * Checks the rules for a size-capped set of log files and the format of their lines. must_rotate()
 * decides from byte counts, rotation() lists the renames that follow, and entries() stamps text
 * line by line. All work on plain values, so no log file is needed.
 */
#include "core/log_lines.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace glow::logfile {
namespace {

TEST(LogRotation, RotatesBeforeAFileWouldPassItsCap) {
    struct Case {
        std::uint64_t current;
        std::uint64_t incoming;
        Limits limits;
        bool rotate;
    };
    // Rotation is due when current + incoming exceeds max_bytes: 90 + 10 fits in 100, 91 + 10 does
    // not. An empty current file or a limit of one file overrides that.
    const std::vector<Case> cases{
        {0, 10, {100, 5}, false},
        {90, 10, {100, 5}, false},  // exactly at the cap
        {91, 10, {100, 5}, true},
        {100, 1, {100, 5}, true},
        {0, 500, {100, 5}, false},  // an entry longer than a file goes into an empty one
        {50, 500, {100, 5}, true},
        {500, 1, {100, 1}, false},  // one file only: nothing to rotate into
        {kLimits.max_bytes - 10, 10, kLimits, false},
        {kLimits.max_bytes - 10, 11, kLimits, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(must_rotate(c.current, c.incoming, c.limits), c.rotate)
            << c.current << " + " << c.incoming << " of " << c.limits.max_bytes;
    }
    EXPECT_EQ(kLimits.max_bytes, 1048576U);
    EXPECT_EQ(kLimits.files, 5U);
}

TEST(LogRotation, RenamesOldestFirstAndDropsTheOldest) {
    const auto renames = rotation("player.log", {100, 5});
    // The order matters: each target name has just been vacated by the rename before it. Moving
    // player.log first would overwrite player.log.1.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"player.log.3", "player.log.4"},
        {"player.log.2", "player.log.3"},
        {"player.log.1", "player.log.2"},
        {"player.log", "player.log.1"},
    };
    // Stops here on a wrong size, since the loop indexes renames by the expected count.
    ASSERT_EQ(renames.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(renames[i].from, expected[i].first);
        EXPECT_EQ(renames[i].to, expected[i].second);
    }
    // The live file counts towards the limit, so n files need n - 1 renames.
    EXPECT_EQ(rotation("x", {100, 2}).size(), 1U);
    EXPECT_TRUE(rotation("x", {100, 1}).empty());
}

TEST(LogEntries, TimestampProgramPidStreamPerLine) {
    using namespace std::chrono;
    const auto when = sys_days{year{2026} / 12 / 15} + hours{9} + minutes{8} + seconds{7} + milliseconds{45};
    const std::string p = "2026-12-15T09:08:07.045Z player[42] err: ";
    // A final line feed ends the last line instead of opening an empty one.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Autostart enabled successfully\n", p + "Autostart enabled successfully\n"},
        {"no line feed", p + "no line feed\n"},
        {"two\nlines\n", p + "two\n" + p + "lines\n"},
        {"\n", p + "\n"},
        {"a\n\nb", p + "a\n" + p + "\n" + p + "b\n"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(entries(when, "player", 42, "err", text), expected);
    EXPECT_EQ(
        entries(sys_days{year{1999} / 1 / 1} + hours{23} + minutes{59} + seconds{59} + milliseconds{999},
                "watchdog", 7, "out", "x\n"),
        "1999-01-01T23:59:59.999Z watchdog[7] out: x\n");
}

}  // namespace
}  // namespace glow::logfile
