/*
 * Decides when a log file has to be rotated, lists the renames that do it, and formats text as
 * stamped lines. Nothing here touches the disk or keeps state: sizes, limits and the time are
 * passed in, and the results are returned as values.
 */
#include "core/log_lines.hpp"

#include <cstdio>

namespace glow::logfile {

bool must_rotate(std::uint64_t current_bytes, std::uint64_t incoming_bytes, const Limits& limits) {
    // With fewer than two files there is nowhere to move the current one, so it grows past
    // max_bytes instead.
    if (limits.files < 2 || current_bytes == 0) return false;
    // Landing exactly on max_bytes still fits: with a limit of 100, 60 + 40 stays and 60 + 41
    // rotates.
    return current_bytes + incoming_bytes > limits.max_bytes;
}

std::vector<Rename> rotation(std::string_view name, const Limits& limits) {
    std::vector<Rename> renames;
    const std::string base(name);
    // Counting down frees each target name before it is needed. For files = 0 the unsigned start
    // value wraps around, and the second condition keeps the loop from running.
    for (unsigned older = limits.files - 1; older >= 1 && limits.files >= 2; --older) {
        renames.push_back(
            {older == 1 ? base : base + "." + std::to_string(older - 1), base + "." + std::to_string(older)});
    }
    return renames;
}

std::string entries(std::chrono::system_clock::time_point when, std::string_view program, std::uint64_t pid,
                    std::string_view stream, std::string_view text) {
    using namespace std::chrono;
    const auto since_epoch = duration_cast<milliseconds>(when.time_since_epoch());
    // floor rounds towards the past, so the time of day stays non-negative even before 1970.
    const auto day = floor<days>(sys_time<milliseconds>(since_epoch));
    const year_month_day date{day};
    const hh_mm_ss<milliseconds> time{since_epoch - day.time_since_epoch()};
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    const std::string prefix = std::string(stamp) + " " + std::string(program) + "[" + std::to_string(pid) +
                               "] " + std::string(stream) + ": ";
    std::string out;
    // Only one line feed is dropped: "a\n" gives one entry, "a\n\n" gives a second, empty one, and
    // empty text still gives one.
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    std::size_t start = 0;
    while (true) {
        const auto end = text.find('\n', start);
        out += prefix;
        out += text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        out += '\n';
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

}  // namespace glow::logfile
