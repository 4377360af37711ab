#include <gdk/gdkx.h>

#include "shell/gtk/display_lost.hpp"

namespace glow::shell::gtk {
namespace {

// Xlib calls this when a connection breaks and ends the process if it returns.
int on_connection_lost(Display* /*display*/) {
    end_as_display_closed();
}

}  // namespace

void watch_x11_connection(GdkDisplay* display) {
    if (GDK_IS_X11_DISPLAY(display)) XSetIOErrorHandler(&on_connection_lost);
}

}  // namespace glow::shell::gtk
