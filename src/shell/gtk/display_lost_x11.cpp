#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <unistd.h>

#include <chrono>

#include "platform/log_file.hpp"
#include "platform/status_lines.hpp"
#include "shell/gtk/display_lost.hpp"

namespace glow::shell::gtk {
namespace {

// Xlib calls this when a connection breaks and ends the process if it returns. Nothing of the
// display can be used any more, so windows and web views cannot be closed one by one; what is
// left to do is the line, the log, and an end that the supervisor reads as normal.
int on_connection_lost(Display* /*display*/) {
    platform::write_output_line("the display closed; ending\n");
    if (auto* log = platform::shell_log()) log->flush(std::chrono::seconds(1));
    _exit(0);
}

}  // namespace

void end_normally_when_display_closes() {
    if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) XSetIOErrorHandler(&on_connection_lost);
}

}  // namespace glow::shell::gtk
