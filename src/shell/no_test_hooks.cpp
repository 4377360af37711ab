#include "shell/test_hooks.hpp"

namespace glow::shell {
std::optional<Answer> test_hook_answer(std::string_view /*name*/, const Payload& /*payload*/) {
    return std::nullopt;
}
}  // namespace glow::shell
