#include "platform/private_temp.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/linux/errno_text.hpp"
#include "platform/linux/unique_fd.hpp"

namespace glow::platform {
namespace {

std::filesystem::path temp_root() {
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir != nullptr && tmpdir[0] == '/') return tmpdir;
    return "/tmp";
}

}  // namespace

Result<PrivateTempDir> PrivateTempDir::create() {
    std::string pattern = (temp_root() / "glowmere-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return make_error(posix::errno_text(errno));  // mode 0700
    return PrivateTempDir(std::filesystem::path(pattern));
}

PrivateTempDir::PrivateTempDir(PrivateTempDir&& other) noexcept
    : path_(std::exchange(other.path_, {})), file_(std::exchange(other.file_, {})) {}

PrivateTempDir::~PrivateTempDir() {
    remove();
}

Result<std::string> PrivateTempDir::write_new_file(std::string_view name, std::string_view bytes) {
    const std::filesystem::path file = path_ / std::string(name);
    posix::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return make_error(posix::errno_text(errno));
    file_ = file;
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return make_error(posix::errno_text(errno));
        }
        written += static_cast<std::size_t>(n);
    }
    if (::close(fd.release()) != 0) return make_error(posix::errno_text(errno));
    return file.string();
}

void PrivateTempDir::remove() {
    if (!file_.empty()) ::unlink(file_.c_str());
    if (!path_.empty()) ::rmdir(path_.c_str());
    file_.clear();
    path_.clear();
}

}  // namespace glow::platform
