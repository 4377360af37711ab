/*
 * Hands GDK's default display to both connection watchers, and does nothing without one.
 */
#include "shell/gtk/display_lost.hpp"

namespace glow::shell::gtk {

void end_normally_when_display_closes() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return;
    watch_x11_connection(display);
    watch_wayland_connection(display);
}

}  // namespace glow::shell::gtk
