#pragma once

#include "core/status_lines.hpp"

namespace glow::platform {

// Lines to the process's standard output and standard error, each flushed at once so that the
// order survives redirection into one file.
StatusLines stdio_status_lines();

}  // namespace glow::platform
