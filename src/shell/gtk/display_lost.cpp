#include "shell/gtk/display_lost.hpp"

#include <unistd.h>

#include <chrono>

#include "platform/log_file.hpp"
#include "platform/status_lines.hpp"

namespace glow::shell::gtk {

void end_as_display_closed() {
    platform::write_output_line("the display closed; ending\n");
    if (auto* log = platform::shell_log()) log->flush(std::chrono::seconds(1));
    _exit(0);
}

void end_normally_when_display_closes() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return;
    watch_x11_connection(display);
    watch_wayland_connection(display);
}

}  // namespace glow::shell::gtk
