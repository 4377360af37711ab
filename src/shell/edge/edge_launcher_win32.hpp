#pragma once

// Asio needs winsock2.h before windows.h.
#include <winsock2.h>
//
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "platform/win32/handle.hpp"

// Starting the installed Microsoft Edge as the player's engine, with a DevTools pipe that only the
// shell holds: two pipe handles inherited through an explicit list, so the browser gets those two
// and nothing else of ours, and no debugging port is ever opened.
namespace glow::edge {

// msedge.exe from the per-machine App Paths registry entry, else from the standard install
// folders (Program Files (x86), Program Files, the user's local application data).
Result<std::filesystem::path> find_edge();

// Fails, naming the policy, where Edge's policies (per machine or per user) refuse the DevTools
// pipe: remote debugging disallowed, or the developer tools disallowed everywhere.
Status edge_policies_allow_the_pipe();

// Where the browser profiles live: <local application data>\<application identifier>. The main
// profile is "browser-profile" in it (persistent: the player's site data survive restarts); a
// further instance running at the same time uses a numbered one beside it (profile_claim.hpp).
Result<std::filesystem::path> profile_base();

// The switches for a kiosk browser on the pipe whose browser-side handles are `read` and `write`.
std::vector<std::wstring> edge_arguments(HANDLE read, HANDLE write, const std::filesystem::path& profile);

struct EdgeProcess {
    win32::Handle process;
    DWORD process_id = 0;
    win32::Handle to_browser;    // overlapped, our writing end
    win32::Handle from_browser;  // overlapped, our reading end
};

// Starts `program` on a fresh private pipe. `arguments_for` receives the browser-side handles and
// gives the command line's arguments (program name excluded).
using ArgumentsFor = std::vector<std::wstring> (*)(HANDLE read, HANDLE write,
                                                   const std::filesystem::path& profile);
Result<EdgeProcess> launch(const std::filesystem::path& program, const std::filesystem::path& profile,
                           ArgumentsFor arguments_for = &edge_arguments);

}  // namespace glow::edge
