#pragma once

// The player shell's start-up, event loop and end. Returns the process exit code: 0 when the
// window was closed or after a restart, 101 on a fatal start-up error.
namespace glow::shell {
int run_player();
}
