/*
 * Checks two helpers on literal text in the form /proc gives: parse_stat takes the pid, the name
 * and the parent's pid out of a stat line, and raised_oom_score_adj gives the score to write, or
 * nothing when the current one should stay.
 */
#include "core/proc_stat.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace glow::procfs {
namespace {

TEST(ProcStat, ParsesTheLineAroundAnyName) {
    struct Row {
        const char* line;
        bool parsed;
        long pid;
        const char* comm;
        long ppid;
    };
    // The parent's pid is the number after the state letter; a line where it is missing or no
    // number gives no result at all.
    const std::vector<Row> rows = {
        {"4242 (WebKitWebProces) S 4200 4242 4200 0 -1 4194560 ...", true, 4242, "WebKitWebProces", 4200},
        {"7 (a (b) c) R 1 7 7 0", true, 7, "a (b) c", 1},  // the name ends at the last ')'
        {"9 (x y) S 0 9 9\n", true, 9, "x y", 0},
        {"12 () S 3", false, 0, "", 0},
        {"12 (name S 3", false, 0, "", 0},
        {"x (name) S 3", false, 0, "", 0},
        {"12 (name) S", false, 0, "", 0},
        {"12 (name) S y", false, 0, "", 0},
        {"", false, 0, "", 0},
    };
    for (const auto& row : rows) {
        const auto stat = parse_stat(row.line);
        ASSERT_EQ(stat.has_value(), row.parsed) << row.line;
        // Rows that must not parse stop here, so their 0 and "" columns are never compared.
        if (!stat) continue;
        EXPECT_EQ(stat->pid, row.pid) << row.line;
        EXPECT_EQ(stat->comm, row.comm) << row.line;
        EXPECT_EQ(stat->ppid, row.ppid) << row.line;
    }
}

TEST(ProcStat, OnlyALowerScoreIsRaised) {
    struct Row {
        const char* current;
        std::optional<int> written;
    };
    // The floor is 300: 299 becomes 300, while 300 and 1000 are left alone. Blanks around the
    // number are accepted.
    const std::vector<Row> rows = {
        {"0\n", 300},
        {"-1000\n", 300},
        {"299", 300},
        {"300\n", std::nullopt},
        {"1000\n", std::nullopt},
        {"", std::nullopt},
        {"x\n", std::nullopt},
        {" 200 \n", 300},
    };
    for (const auto& row : rows) EXPECT_EQ(raised_oom_score_adj(row.current), row.written) << row.current;
}

}  // namespace
}  // namespace glow::procfs
