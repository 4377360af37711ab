#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace glow::platform {

// A directory of its own, new for each use, under the user's temporary folder and open to this
// user only (0700 on Linux; a fresh folder inside the per-user temporary folder on Windows).
// A file name of our own in a shared folder could be planted beforehand, linked elsewhere, or
// collide with a second call; a unique private directory rules all three out.
// Blocking: call it from the pool for blocking work.
class PrivateTempDir {
public:
    static Result<PrivateTempDir> create();

    PrivateTempDir(PrivateTempDir&& other) noexcept;
    PrivateTempDir& operator=(PrivateTempDir&&) = delete;
    PrivateTempDir(const PrivateTempDir&) = delete;
    PrivateTempDir& operator=(const PrivateTempDir&) = delete;
    ~PrivateTempDir();

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

    // Creates the file `name` in the directory, new and exclusive and readable by this user only
    // (never following a link), and writes `bytes` to it. Returns its full path in UTF-8.
    Result<std::string> write_new_file(std::string_view name, std::string_view bytes);

    // Deletes the files written here and the directory; failures are ignored.
    void remove();

private:
    explicit PrivateTempDir(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
    std::filesystem::path file_;
};

}  // namespace glow::platform
