#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Microsoft Edge policies that keep the player from driving Edge over its DevTools pipe. Edge then
// starts as a plain browser window the shell cannot reach, so the start fails with this text
// instead of leaving that window on screen.
namespace glow::edge_policy {

inline constexpr std::wstring_view kPolicyKey = L"SOFTWARE\\Policies\\Microsoft\\Edge";
// 0: no remote debugging, also over --remote-debugging-pipe.
inline constexpr std::wstring_view kRemoteDebuggingAllowed = L"RemoteDebuggingAllowed";
// 2 (DeveloperToolsDisallowed): no DevTools protocol access to any page, the pipe's included.
inline constexpr std::wstring_view kDeveloperToolsAvailability = L"DeveloperToolsAvailability";

// One policy's DWORD as set per machine (HKLM) and per user (HKCU); absent where it is not set.
struct Setting {
    std::optional<std::uint32_t> machine;
    std::optional<std::uint32_t> user;
};

struct Policies {
    Setting remote_debugging_allowed;
    Setting developer_tools_availability;
};

// Why Edge will refuse the pipe, naming the policy, its value and where it is set; nothing when the
// policies allow it. A machine's policy wins over the user's, as in Edge.
std::optional<std::string> refusal(const Policies& policies);

}  // namespace glow::edge_policy
