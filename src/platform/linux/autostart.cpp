#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "core/autostart_record.hpp"
#include "core/config.hpp"
#include "platform/autostart.hpp"
#include "platform/linux/errno_text.hpp"
#include "platform/linux/unique_fd.hpp"
#include "platform/user_folders.hpp"

// Login autostart through an XDG autostart desktop entry in the user's config directory. The
// desktop's own off-switch (Hidden=true, or GNOME's X-GNOME-Autostart-enabled=false) counts as
// off, and enable rewrites the whole entry, which switches it back on.
namespace glow::platform {
namespace {

Status errno_failure(int code) {
    return make_error(posix::errno_text(code));
}

Result<std::filesystem::path> entry_path() {
    auto base = user_folder(UserFolder::config);
    if (!base) return base.error();
    return *base / "autostart" / autostart::desktop_file_name(config::builtin().identity.identifier);
}

Status write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno_failure(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    return ok_status();
}

}  // namespace

Status enable_autostart(const AutostartEntry& entry) {
    auto path = entry_path();
    if (!path) return path.error();
    std::error_code error;
    std::filesystem::create_directories(path->parent_path(), error);
    if (error) return errno_failure(error.value());

    // Written beside the entry and renamed over it, so a session starting meanwhile never reads
    // half an entry.
    const std::string bytes =
        autostart::desktop_entry(entry.name, entry.executable.string(), entry.arguments);
    std::string temporary = path->string() + ".XXXXXX";
    posix::UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd) return errno_failure(errno);
    Status written = write_all(fd.get(), bytes);
    if (written && ::fchmod(fd.get(), 0644) != 0) written = errno_failure(errno);
    if (written && ::fsync(fd.get()) != 0) written = errno_failure(errno);
    fd.reset();
    if (written && ::rename(temporary.c_str(), path->c_str()) != 0) written = errno_failure(errno);
    if (!written) ::unlink(temporary.c_str());
    return written;
}

Status disable_autostart(const AutostartEntry& /*entry*/) {
    auto path = entry_path();
    if (!path) return path.error();
    if (::unlink(path->c_str()) != 0) return errno_failure(errno);  // an absent entry: ENOENT, code 2
    return ok_status();
}

Result<bool> autostart_enabled(const AutostartEntry& /*entry*/) {
    auto path = entry_path();
    if (!path) return path.error();
    posix::UniqueFd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT || errno == ENOTDIR) return false;
        return make_error(posix::errno_text(errno));
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return make_error(posix::errno_text(errno));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    const auto state = autostart::read_desktop_entry(text);
    return state.registered && !state.switched_off;
}

}  // namespace glow::platform
