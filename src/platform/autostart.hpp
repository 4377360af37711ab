#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"

// Login autostart: on Windows the per-user Run value and its StartupApproved record, on Linux an
// XDG autostart desktop entry in the user's config directory.
namespace glow::platform {

struct AutostartEntry {
    std::string name;                   // the product name
    std::filesystem::path executable;   // the running executable
    std::vector<std::string> arguments; // launch arguments (none for the player)
};

Status enable_autostart(const AutostartEntry& entry);
Status disable_autostart(const AutostartEntry& entry);
Result<bool> autostart_enabled(const AutostartEntry& entry);

}  // namespace glow::platform
