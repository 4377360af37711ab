#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"

// The running process as the OS reports it.
namespace glow::platform {

// Full path of the running executable.
Result<std::filesystem::path> executable_path();

std::uint32_t process_id();

// The process's arguments, program name first, as UTF-8 (Windows: from the wide command line).
std::vector<std::string> process_arguments();

// Starts the running executable again with `arguments` (program name excluded), inheriting the
// standard handles, environment and working directory; does not wait for it.
Status relaunch_self(const std::vector<std::string>& arguments);

}  // namespace glow::platform
