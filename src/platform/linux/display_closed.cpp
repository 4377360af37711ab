/*
 * Writes the closing line, flushes the log if there is one and ends the process.
 */
#include "platform/linux/display_closed.hpp"

#include <unistd.h>

#include <chrono>

#include "platform/log_file.hpp"
#include "platform/status_lines.hpp"

namespace glow::platform {

void end_as_display_closed() {
    write_output_line("the display closed; ending\n");
    if (auto* log = shell_log()) log->flush(std::chrono::seconds(1));
    // Skips destructors and exit handlers, which might still use the display.
    _exit(0);
}

}  // namespace glow::platform
