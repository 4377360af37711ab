#pragma once

#include <string_view>

#include "core/status_lines.hpp"

namespace glow::platform {

// One whole line (line feed included) to standard output or standard error, flushed at once so
// that the order survives redirection into one file, and appended to the shell's log file.
void write_output_line(std::string_view line);
void write_error_line(std::string_view line);

// The two above as the lifecycle steps take them.
StatusLines stdio_status_lines();

}  // namespace glow::platform
