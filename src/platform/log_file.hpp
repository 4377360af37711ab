#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/log_lines.hpp"

// The log that outlives the process: every status line is also appended, with a time stamp, to a
// size-capped rotating file in the per-user state folder. Writing happens on a thread of its own,
// so a slow or full disk never holds up the shell; what cannot be written is lost, nothing else.
namespace glow::platform {

// Linux: $XDG_STATE_HOME/com.glowmere.player (default ~/.local/state/…); Windows:
// %LOCALAPPDATA%\com.glowmere.player\logs. Nothing when neither the variable nor a default exists.
std::optional<std::filesystem::path> log_folder();

class LogFile {
public:
    LogFile(std::filesystem::path file, logfile::Limits limits, std::string program);
    // Writes what is queued, for at most a short while, then stops.
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Queues `text` (one or more whole lines) from `stream` ("out" or "err"). Never waits for the
    // disk; when the queue is full the text is dropped.
    void append(std::string_view stream, std::string_view text);

    // Waits until everything queued so far is written or `within` has passed; true when written.
    bool flush(std::chrono::milliseconds within);

private:
    void write_loop();

    std::filesystem::path file_;
    logfile::Limits limits_;
    std::string program_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> queue_;
    std::size_t queued_bytes_ = 0;
    std::uint64_t appended_ = 0;  // entries queued so far
    std::uint64_t written_ = 0;   // of those, handed to the file (or lost to it)
    bool stopping_ = false;
    std::thread thread_;
};

// Appends `bytes` to `file`, rotating first when the cap would be passed. Failures lose the bytes.
void append_rotating(const std::filesystem::path& file, std::string_view bytes,
                     const logfile::Limits& limits);

// The shell's own log, "player.log" in log_folder(), started on first use; nullptr without a
// folder. Flushed for up to a second when the process exits normally.
LogFile* shell_log();

}  // namespace glow::platform
