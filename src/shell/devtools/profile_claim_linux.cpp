#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "core/browser_profile.hpp"
#include "platform/linux/errno_text.hpp"
#include "shell/devtools/profile_claim.hpp"

namespace glow::devtools {

// Linux runs the DevTools engine in tests only; a browser that outlived its shell is not waited
// for here (Chromium on Linux detects a stale profile lock of its own).
Result<ProfileClaim> claim_profile(const std::filesystem::path& base,
                                   std::chrono::milliseconds /*orphan_grace*/) {
    std::error_code error;
    std::filesystem::create_directories(base, error);
    if (error) return make_error("cannot create " + base.string() + ": " + error.message());

    std::optional<ProfileClaim> claim;
    auto chosen = browser_profile::choose([&](unsigned slot) -> Result<browser_profile::Claim> {
        const auto lock_path = base / browser_profile::lock_file_name(slot);
        posix::UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (!lock) return make_error(lock_path.string() + ": " + posix::system_text(errno));
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) return browser_profile::Claim::busy;
            return make_error(lock_path.string() + ": " + posix::system_text(errno));
        }
        claim.emplace(base / browser_profile::folder_name(slot), std::move(lock));
        return browser_profile::Claim::taken;
    });
    if (!chosen) return chosen.error();
    return std::move(*claim);
}

}  // namespace glow::devtools
