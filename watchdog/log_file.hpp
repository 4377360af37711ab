#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/log_lines.hpp"

// The supervisor's own small log writer: its lines, time-stamped, appended to "watchdog.log" in
// the same per-user state folder as the shell's log. The entry's form and the rotation (1 MiB × 5)
// are the shell's own (core/log_lines.cpp, compiled into the supervisor: it links nothing of the
// shell), so the two logs an operator reads side by side cannot drift apart. It writes in line
// (the supervisor has nothing else to do meanwhile) and ignores every failure.
namespace glow::watchdog {

using LogLimits = logfile::Limits;
inline constexpr LogLimits kLogLimits = logfile::kLimits;

// Rotate before appending when the file is not empty and would pass the cap.
inline bool log_must_rotate(std::uint64_t current_bytes, std::uint64_t incoming_bytes,
                            const LogLimits& limits) {
    return logfile::must_rotate(current_bytes, incoming_bytes, limits);
}

// "2026-12-15T09:48:11.123Z watchdog[1234] out: <line>\n" per line of `text`, the time in UTC.
inline std::string log_entries(std::chrono::system_clock::time_point when, std::uint64_t pid,
                               std::string_view stream, std::string_view text) {
    return logfile::entries(when, "watchdog", pid, stream, text);
}

// Linux: $XDG_STATE_HOME/com.glowmere.player/watchdog.log (default ~/.local/state/…);
// Windows: %LOCALAPPDATA%\com.glowmere.player\logs\watchdog.log.
std::optional<std::filesystem::path> log_file_path();

class LogWriter {
public:
    explicit LogWriter(std::optional<std::filesystem::path> file = log_file_path(),
                       LogLimits limits = kLogLimits);
    void write(std::string_view stream, std::string_view text);

private:
    std::optional<std::filesystem::path> file_;
    LogLimits limits_;
};

}  // namespace glow::watchdog
