#include "shell/setup_step.hpp"

// Placeholder: the three actions come with the lifecycle module.
namespace glow::shell {
void run_setup_step(SetupContext /*context*/) {}
}  // namespace glow::shell
