/*
 * Appends log entries to a size-capped file from a background thread. append() formats the text
 * and queues it under the mutex; write_loop() takes the whole queue, writes it with the lock
 * released and then counts it as written. flush() compares the two running counts, and one
 * condition variable wakes both the writer and the flushers. shell_log() ties this to the per-user
 * folder and flushes at normal exit.
 */
#include "platform/log_file.hpp"

#include <cstdlib>
#include <fstream>

#include "core/config.hpp"
#include "platform/self_process.hpp"

#ifdef _WIN32
#include <winsock2.h>
//
#include <shlobj.h>
#include <windows.h>

#include <memory>
#endif

namespace glow::platform {
namespace {

// Lines waiting for the disk beyond this are dropped: a stuck disk must not grow the shell.
constexpr std::size_t kMaxQueuedBytes = 256 * 1024;
constexpr auto kExitFlush = std::chrono::seconds(1);

#ifdef _WIN32
std::optional<std::filesystem::path> local_app_data() {
    // The variable first, as every program started in the user's session sees it.
    if (const wchar_t* value = _wgetenv(L"LOCALAPPDATA"); value != nullptr && *value != L'\0') {
        std::filesystem::path path(value);
        if (path.is_absolute()) return path;
    }
    PWSTR raw = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &raw);
    // Owns the string from here on, so the failure return below frees it too.
    std::unique_ptr<wchar_t, decltype(&CoTaskMemFree)> owned(raw, &CoTaskMemFree);
    if (FAILED(result) || raw == nullptr) return std::nullopt;
    return std::filesystem::path(raw);
}
#endif

}  // namespace

std::optional<std::filesystem::path> log_folder() {
    const std::filesystem::path identifier(std::string(config::builtin().identity.identifier));
#ifdef _WIN32
    auto base = local_app_data();
    if (!base) return std::nullopt;
    return *base / identifier / "logs";
#else
    // An empty or relative value is passed over, and HOME must pass the same test, so the log
    // never lands relative to the working directory.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
        return std::filesystem::path(state) / identifier;
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return std::filesystem::path(home) / ".local" / "state" / identifier;
    }
    return std::nullopt;
#endif
}

void append_rotating(const std::filesystem::path& file, std::string_view bytes,
                     const logfile::Limits& limits) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    // A size that cannot be read, as when the file does not exist yet, skips rotation; the append
    // below then creates the file.
    if (!error && logfile::must_rotate(size, bytes.size(), limits)) {
        const auto folder = file.parent_path();
        for (const auto& rename : logfile::rotation(file.filename().string(), limits)) {
            std::error_code ignored;
            if (!std::filesystem::exists(folder / rename.from, ignored)) continue;
            std::filesystem::remove(folder / rename.to, ignored);
            std::filesystem::rename(folder / rename.from, folder / rename.to, ignored);
        }
    }
    std::ofstream out(file, std::ios::binary | std::ios::app);
    if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

LogFile::LogFile(std::filesystem::path file, logfile::Limits limits, std::string program)
    : file_(std::move(file)), limits_(limits), program_(std::move(program)) {
    std::error_code ignored;
    std::filesystem::create_directories(file_.parent_path(), ignored);
    // Started last, since the thread uses the other members at once.
    thread_ = std::thread([this] { write_loop(); });
}

LogFile::~LogFile() {
    flush(kExitFlush);
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void LogFile::append(std::string_view stream, std::string_view text) {
    auto entry = logfile::entries(std::chrono::system_clock::now(), program_, process_id(), stream, text);
    {
        std::lock_guard lock(mutex_);
        // With 262,000 bytes waiting, a 144-byte entry still fits the 262,144 cap and a 145-byte
        // one is dropped. A dropped entry must not raise appended_, or flush() would wait for a
        // write that never comes.
        if (stopping_ || queued_bytes_ + entry.size() > kMaxQueuedBytes) return;
        queued_bytes_ += entry.size();
        queue_.push_back(std::move(entry));
        ++appended_;
    }
    changed_.notify_all();
}

bool LogFile::flush(std::chrono::milliseconds within) {
    std::unique_lock lock(mutex_);
    // Fixed at the call, so entries other threads add meanwhile do not prolong the wait.
    const auto target = appended_;
    return changed_.wait_for(lock, within, [&] { return written_ >= target; });
}

void LogFile::write_loop() {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, and nothing left
        auto batch = std::exchange(queue_, {});
        // The cap covers waiting entries only; the batch being written no longer counts, so new
        // lines can queue during a slow write.
        queued_bytes_ = 0;
        lock.unlock();
        for (const auto& entry : batch) append_rotating(file_, entry, limits_);
        lock.lock();
        // Entries the file refused count as well, otherwise flush() would run into its time limit
        // over lost lines.
        written_ += batch.size();
        changed_.notify_all();
    }
}

LogFile* shell_log() {
    // Made once and never destroyed: lines may be written until the very end of the process.
    static LogFile* const log = []() -> LogFile* {
        const auto folder = log_folder();
        // The null is kept for good: later calls do not look for a folder again.
        if (!folder) return nullptr;
        auto* made = new LogFile(*folder / "player.log", logfile::kLimits, "player");
        std::atexit([] {
            if (auto* open = shell_log()) open->flush(kExitFlush);
        });
        return made;
    }();
    return log;
}

}  // namespace glow::platform
