#pragma once

#include <optional>
#include <string>
#include <string_view>

// Why a Chromium-family browser refused to start, told from its own output. Such a browser ends
// within a moment of its start, and all the shell sees otherwise is its DevTools pipe closing.
namespace glow::browser_refusal {

// Chromium started by root without its sandbox switched off says so and ends at once. The player
// never switches the sandbox off by itself.
inline constexpr std::string_view kRootWithSandbox =
    "Chromium will not run as root with its sandbox, and the player does not turn the sandbox off: "
    "run the player as an ordinary user, or choose the webkit engine (--engine=webkit)";

// The shell's one-line account of the refusal in `output` (the browser's output of this start),
// or nothing when the output holds none it knows.
std::optional<std::string> explain(std::string_view output);

}  // namespace glow::browser_refusal
