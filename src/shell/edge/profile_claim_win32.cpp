// Asio's winsock2.h comes before windows.h, so the claim's own header goes first.
#include "shell/devtools/profile_claim.hpp"
//
#include <optional>
#include <thread>

#include "core/browser_profile.hpp"
#include "platform/win32/text.hpp"

namespace glow::devtools {
namespace {

using namespace std::chrono_literals;

// The browser's own mark of a profile in use: Chromium-family browsers on Windows keep
// "<profile>\lockfile" open for writing, shared for reading only, and delete it when they close.
bool browser_holds(const std::filesystem::path& folder) {
    win32::Handle probe(CreateFileW((folder / L"lockfile").c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return !probe && GetLastError() == ERROR_SHARING_VIOLATION;
}

}  // namespace

Result<ProfileClaim> claim_profile(const std::filesystem::path& base,
                                   std::chrono::milliseconds orphan_grace) {
    std::error_code error;
    std::filesystem::create_directories(base, error);
    if (error) return make_error("cannot create " + win32::narrow(base.wstring()) + ": " + error.message());

    std::optional<ProfileClaim> claim;
    auto chosen = browser_profile::choose([&](unsigned slot) -> Result<browser_profile::Claim> {
        const auto lock_path = base / win32::widen(browser_profile::lock_file_name(slot));
        // No sharing: while this handle is open nobody else can open the file at all. Not
        // inheritable, so no child (the browser, the supervisor, a tool) ever holds it.
        win32::Handle lock(CreateFileW(lock_path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!lock) {
            if (GetLastError() == ERROR_SHARING_VIOLATION) return browser_profile::Claim::busy;
            return make_error(win32::narrow(lock_path.wstring()) + ": " + win32::last_os_error_text());
        }
        const auto folder = base / win32::widen(browser_profile::folder_name(slot));
        // A browser whose shell was killed closes once its pipe breaks; give it that time rather
        // than moving this instance off its profile.
        const auto deadline = std::chrono::steady_clock::now() + orphan_grace;
        while (browser_holds(folder)) {
            if (std::chrono::steady_clock::now() >= deadline) return browser_profile::Claim::busy;
            std::this_thread::sleep_for(100ms);
        }
        claim.emplace(folder, std::move(lock));
        return browser_profile::Claim::taken;
    });
    if (!chosen) return chosen.error();
    return std::move(*claim);
}

}  // namespace glow::devtools
