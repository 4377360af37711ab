#pragma once

#include <chrono>
#include <filesystem>

#include "core/result.hpp"

#ifdef _WIN32
// Asio needs winsock2.h before windows.h.
#include <winsock2.h>
//
#include "platform/win32/handle.hpp"
#else
#include "platform/linux/unique_fd.hpp"
#endif

// The browser profile of this instance (core/browser_profile.hpp says which one), held for as
// long as the claim lives. The claim is an operating-system lock on a file beside the profile
// (Windows: the file open without sharing; Linux: flock), so it ends with the process even when
// the process is killed. It is never handed to the browser.
namespace glow::devtools {

class ProfileClaim {
public:
#ifdef _WIN32
    using Lock = win32::Handle;
#else
    using Lock = posix::UniqueFd;
#endif
    ProfileClaim(std::filesystem::path folder, Lock lock)
        : folder_(std::move(folder)), lock_(std::move(lock)) {}

    [[nodiscard]] const std::filesystem::path& folder() const {
        return folder_;
    }

private:
    std::filesystem::path folder_;
    Lock lock_;
};

// How long a claimed profile may still be in use by a browser that outlived its shell (it closes
// itself when the shell's end breaks its pipe) before the profile counts as busy.
inline constexpr std::chrono::milliseconds kOrphanBrowserGrace{15000};

// Claims the first free profile under `base` (created if missing).
Result<ProfileClaim> claim_profile(const std::filesystem::path& base,
                                   std::chrono::milliseconds orphan_grace = kOrphanBrowserGrace);

}  // namespace glow::devtools
