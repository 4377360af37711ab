#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The texts and the one decision of the supervisor launch, free of OS calls.
namespace glow::supervisor_launch {

// The switch the supervisor passes when it starts the shell; compared exactly.
inline constexpr std::string_view kNoWatchdogSwitch = "--no-watchdog";

// True when any argument, the program name included, is exactly the switch.
bool started_by_supervisor(std::span<const std::string> arguments);

// Bytes as text: each invalid UTF-8 sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);

inline constexpr std::string_view kSkippingLine = "Launched by watchdog - skipping watchdog spawn\n";
inline constexpr std::string_view kSpawnedLine = "Watchdog spawned successfully\n";
inline constexpr std::string_view kNoDirectoryError = "Failed to get executable directory";

std::string not_found_line(std::string_view path);
std::string spawning_line(std::uint32_t pid, std::string_view path);
std::string failed_line(std::string_view error);

}  // namespace glow::supervisor_launch
