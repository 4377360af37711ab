#pragma once

#include <filesystem>

#include "core/result.hpp"

// The user's own folders on Linux (the XDG base directories), found by one rule that every part
// of the shell shares, so that the engines, the settings file and the autostart entry agree on
// where the player's files are:
//   $XDG_CONFIG_HOME, $XDG_DATA_HOME or $XDG_CACHE_HOME when it is an absolute path, else
//   ~/.config, ~/.local/share or ~/.cache, the home folder being $HOME when it is an absolute
//   path, else this user's entry in the password database (a service started without HOME).
namespace glow::platform {

enum class UserFolder { config, data, cache };

// Failure: neither the variable nor any home folder ("cannot find the home directory").
Result<std::filesystem::path> user_folder(UserFolder which);

// What an engine keeps its data in: user_folder(which), or, for a user without any home folder,
// the same name under the system's temporary folder, so that the engine still starts.
std::filesystem::path user_folder_or_temp(UserFolder which);

}  // namespace glow::platform
