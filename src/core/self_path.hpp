#pragma once

#include <optional>
#include <string_view>

// The kernel names a running program's file by the path it was started from, with " (deleted)"
// appended once that file has been removed or replaced. A package upgrade replaces the player's
// file while it runs (dpkg renames the new file over the old one): the path then holds the new
// version, which is what a restart must start.
namespace glow::self_path {

inline constexpr std::string_view kDeletedMark = " (deleted)";

// The path without the mark, when `link_text` carries it; nullopt when it does not.
std::optional<std::string_view> replaced_file_path(std::string_view link_text);

}  // namespace glow::self_path
