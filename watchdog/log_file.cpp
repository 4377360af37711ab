/*
 * Turns messages into time-stamped lines and appends them to a log of limited size, moving older
 * files up by one number when the new bytes would not fit. LogWriter::write formats the text
 * first, since the rotation test needs its byte count, then rotates, and opens the file last, so
 * that after a rotation it starts a new one. No file stays open between calls.
 */
#include "log_file.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace glow::watchdog {

// With fewer than two files there is nowhere to move the old text, so the file just grows. An
// entry larger than the cap still goes into an empty file. With a cap of 100, 60 + 40 bytes stay
// and 60 + 41 rotate.
bool log_must_rotate(std::uint64_t current_bytes, std::uint64_t incoming_bytes, const LogLimits& limits) {
    return limits.files >= 2 && current_bytes > 0 && current_bytes + incoming_bytes > limits.max_bytes;
}

std::string log_entries(std::chrono::system_clock::time_point when, std::uint64_t pid,
                        std::string_view stream, std::string_view text) {
    using namespace std::chrono;
    const auto since_epoch = duration_cast<milliseconds>(when.time_since_epoch());
    // floor rounds towards the past, so the time of day left over is not negative even before
    // 1970: -1 ms becomes 23:59:59.999 on 1969-12-31.
    const auto day = floor<days>(sys_time<milliseconds>(since_epoch));
    const year_month_day date{day};
    const hh_mm_ss<milliseconds> time{since_epoch - day.time_since_epoch()};
    char prefix[96];
    std::snprintf(prefix, sizeof prefix,
                  "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ watchdog[%llu] %.*s: ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()),
                  static_cast<unsigned long long>(pid), static_cast<int>(stream.size()), stream.data());
    std::string out;
    // Drops one final newline only: "a\n" gives one line, "a\n\n" gives a second with nothing
    // after its prefix. Empty text still gives one line.
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    for (std::size_t start = 0;;) {
        const auto end = text.find('\n', start);
        out += prefix;
        out += text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        out += '\n';
        if (end == std::string_view::npos) return out;
        start = end + 1;
    }
}

std::optional<std::filesystem::path> log_file_path() {
#ifdef _WIN32
    const wchar_t* base = _wgetenv(L"LOCALAPPDATA");
    // A relative base would make the log's place depend on the working directory, so it counts as
    // unset.
    if (base == nullptr || !std::filesystem::path(base).is_absolute()) return std::nullopt;
    return std::filesystem::path(base) / L"com.glowmere.player" / L"logs" / L"watchdog.log";
#else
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
    // A missing file makes file_size fail, which skips the rotation. The call also overwrites any
    // error left by create_directories.
    const auto size = std::filesystem::file_size(*file_, error);
    if (!error && log_must_rotate(size, bytes.size(), limits_)) {
        const auto name = file_->filename().string();
        // Goes from the oldest down, so that no file is moved onto one still waiting to move. With
        // 5 files, ".3" replaces ".4", then ".2" becomes ".3", ".1" becomes ".2" and the plain
        // name becomes ".1".
        for (unsigned older = limits_.files - 1; older >= 1; --older) {
            const auto from = folder / (older == 1 ? name : name + "." + std::to_string(older - 1));
            const auto to = folder / (name + "." + std::to_string(older));
            std::error_code ignored;
            if (!std::filesystem::exists(from, ignored)) continue;
            std::filesystem::remove(to, ignored);
            std::filesystem::rename(from, to, ignored);
        }
    }
    // Binary mode keeps "\n" a single byte on Windows too, so the bytes counted for the cap are
    // the bytes written.
    std::ofstream out(*file_, std::ios::binary | std::ios::app);
    if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace glow::watchdog
