#pragma once

#include <optional>
#include <string_view>

#include "core/call.hpp"

// The shell's one test seam for page calls, whatever the engine: a test build of the player
// answers its own made-up calls before the bridge sees them. The shipped player links the empty
// version in no_test_hooks.cpp; only the test variant of the executable defines it otherwise.
// (The WebKitGTK engine's own adjustments are in gtk/test_hooks.hpp.)
namespace glow::shell {

// An answer the test variant gives a page call itself; nothing for every call the bridge should
// answer.
std::optional<Answer> test_hook_answer(std::string_view name, const Payload& payload);

}  // namespace glow::shell
