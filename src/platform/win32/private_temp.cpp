/*
 * Creates a uniquely named folder, writes a file into it and deletes both when the owner goes
 * away. The two stored paths are the whole state: an empty path means there is nothing to delete.
 * Moving therefore has to empty the source.
 */
#include "platform/private_temp.hpp"

#include <windows.h>

#include <atomic>
#include <random>
#include <string>

#include "platform/win32/handle.hpp"
#include "platform/win32/text.hpp"

namespace glow::platform {

Result<PrivateTempDir> PrivateTempDir::create() {
    // The per-user temporary folder is readable by its owner (and administrators) only; a folder
    // of our own inside it, with a name no one can guess ahead, keeps calls apart.
    wchar_t buffer[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    if (length == 0 || length > MAX_PATH) return make_error(win32::last_os_error_text());
    const std::filesystem::path root(std::wstring(buffer, length));
    // Shared by all calls in this process, so overlapping calls get different numbers; the process
    // id separates processes.
    static std::atomic<unsigned long> counter{0};
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
        const std::wstring name = L"glowmere-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(counter.fetch_add(1)) + L"-" + std::to_wstring(random());
        const std::filesystem::path path = root / name;
        if (CreateDirectoryW(path.c_str(), nullptr)) return PrivateTempDir(path);
        const DWORD error = GetLastError();
        // Only a name collision is retried, with a new name; the 17th failure (attempt 16) is
        // returned.
        if (error != ERROR_ALREADY_EXISTS || attempt >= 16) return make_error(win32::os_error_text(error));
    }
}

// The source is emptied explicitly; otherwise its destructor could delete the folder that now
// belongs to the new object.
PrivateTempDir::PrivateTempDir(PrivateTempDir&& other) noexcept
    : path_(std::exchange(other.path_, {})), file_(std::exchange(other.file_, {})) {}

PrivateTempDir::~PrivateTempDir() {
    remove();
}

Result<std::string> PrivateTempDir::write_new_file(std::string_view name, std::string_view bytes) {
    const std::filesystem::path file = path_ / win32::widen(name);
    // CREATE_NEW fails on anything already there, a link included.
    win32::Handle handle(
        CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr));
    if (!handle) return make_error(win32::last_os_error_text());
    // Recorded only after creation succeeded, so a file that was already there is not deleted, yet
    // before writing, so a half-written one is.
    file_ = file;
    std::size_t written = 0;
    while (written < bytes.size()) {
        DWORD n = 0;
        // WriteFile takes a 32-bit length, so data goes out in pieces of at most 1 MiB: 2.5 MiB
        // takes three full writes, of 1, 1 and 0.5 MiB.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1U << 20));
        if (!WriteFile(handle.get(), bytes.data() + written, chunk, &n, nullptr)) {
            return make_error(win32::last_os_error_text());
        }
        written += n;
    }
    // Closed by hand to report a failure, and released first so the destructor does not close it
    // again. The file was opened without sharing, so it must be closed before others can open the
    // returned path.
    if (!CloseHandle(handle.release())) return make_error(win32::last_os_error_text());
    return win32::narrow(file.native());
}

void PrivateTempDir::remove() {
    // The file goes first, because RemoveDirectoryW removes only an empty folder.
    if (!file_.empty()) DeleteFileW(file_.c_str());
    if (!path_.empty()) RemoveDirectoryW(path_.c_str());
    file_.clear();
    path_.clear();
}

}  // namespace glow::platform
