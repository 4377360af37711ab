/*
 * Picks the per-user log path from the environment and appends formatted entries there. Each write
 * stands alone: it formats the text, makes the folder, rotates if needed, then opens, appends and
 * closes. No handle or size is kept between calls, and failed file operations are not reported.
 */
#include "log_file.hpp"

#include <cstdlib>
#include <fstream>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace glow::watchdog {

std::optional<std::filesystem::path> log_file_path() {
#ifdef _WIN32
    const wchar_t* base = _wgetenv(L"LOCALAPPDATA");
    if (base == nullptr || !std::filesystem::path(base).is_absolute()) return std::nullopt;
    return std::filesystem::path(base) / L"com.glowmere.player" / L"logs" / L"watchdog.log";
#else
    // An empty or relative value falls through to HOME, so the log never depends on the working
    // directory.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
        return std::filesystem::path(state) / "com.glowmere.player" / "watchdog.log";
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return std::filesystem::path(home) / ".local" / "state" / "com.glowmere.player" / "watchdog.log";
    }
    return std::nullopt;
#endif
}

LogWriter::LogWriter(std::optional<std::filesystem::path> file, LogLimits limits)
    : file_(std::move(file)), limits_(limits) {}

void LogWriter::write(std::string_view stream, std::string_view text) {
    if (!file_) return;
#ifdef _WIN32
    const auto pid = static_cast<std::uint64_t>(_getpid());
#else
    const auto pid = static_cast<std::uint64_t>(getpid());
#endif
    const auto bytes = log_entries(std::chrono::system_clock::now(), pid, stream, text);
    std::error_code error;
    const auto folder = file_->parent_path();
    std::filesystem::create_directories(folder, error);
    const auto size = std::filesystem::file_size(*file_, error);
    // A missing file leaves `error` set, so the first write skips rotation and the append creates
    // the file.
    if (!error && log_must_rotate(size, bytes.size(), limits_)) {
        for (const auto& rename : logfile::rotation(file_->filename().string(), limits_)) {
            std::error_code ignored;
            // Without this skip, a gap in the chain would delete `rename.to` with nothing to take
            // its place.
            if (!std::filesystem::exists(folder / rename.from, ignored)) continue;
            std::filesystem::remove(folder / rename.to, ignored);
            std::filesystem::rename(folder / rename.from, folder / rename.to, ignored);
        }
    }
    // Binary mode keeps "\n" as one byte on Windows, matching the size checked above.
    std::ofstream out(*file_, std::ios::binary | std::ios::app);
    if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace glow::watchdog
