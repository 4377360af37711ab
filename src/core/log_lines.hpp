#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The log that outlives the process: what an entry looks like and when the file is rotated.
// Decisions only, for both programs: the shell writes with platform/log_file.*, the supervisor
// (which compiles this file in, and links nothing of the shell) with watchdog/log_file.*.
namespace glow::logfile {

struct Limits {
    std::uint64_t max_bytes;  // of one file; a file is rotated before it would grow past this
    unsigned files;           // the current file and files - 1 older ones
};

// 1 MiB × 5: the newest 4 to 5 MiB of lines are kept.
inline constexpr Limits kLimits{1024 * 1024, 5};

// Whether the current file, `current_bytes` long, is rotated before `incoming_bytes` are added.
// An empty file is never rotated (an entry longer than a whole file still gets written).
bool must_rotate(std::uint64_t current_bytes, std::uint64_t incoming_bytes, const Limits& limits);

struct Rename {
    std::string from;
    std::string to;
};

// The renames of one rotation, in the order they are made: "<name>.<files-2>" over
// "<name>.<files-1>" first (the oldest is dropped), the current file "<name>" to "<name>.1" last.
std::vector<Rename> rotation(std::string_view name, const Limits& limits);

// One entry per line of `text` (a trailing line feed ends the last line; an empty line is kept):
// "2026-12-15T09:48:11.123Z player[1234] err: <line>\n", the time in UTC.
std::string entries(std::chrono::system_clock::time_point when, std::string_view program, std::uint64_t pid,
                    std::string_view stream, std::string_view text);

}  // namespace glow::logfile
