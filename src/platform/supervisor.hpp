#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/status_lines.hpp"

// Handing the shell to its supervisor, the `watchdog` program beside the shell's executable.
namespace glow::platform {

#ifdef _WIN32
inline constexpr std::string_view kSupervisorFileName = "watchdog.exe";
#else
inline constexpr std::string_view kSupervisorFileName = "watchdog";
#endif

// Starts `supervisor` with the two arguments `shell` and `pid` (decimal), detached from us; we
// keep no handle to it. On Linux it is also allowed to trace us, which is how it reads our exit
// code. Returns the supervisor's process id.
Result<std::uint32_t> start_supervisor(const std::filesystem::path& supervisor,
                                       const std::filesystem::path& shell, std::uint32_t pid);

// The whole launch with its status lines: skipped when `arguments` (program name first) hold
// "--no-watchdog", a warning when there is no supervisor beside the executable, else started.
// Never fails: every outcome is one or two lines.
void launch_supervisor(std::span<const std::string> arguments, const StatusLines& lines);

}  // namespace glow::platform
