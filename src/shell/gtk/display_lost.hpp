#pragma once

#include <gdk/gdk.h>

// The display going away under a running shell ends it as platform::end_as_display_closed() does
// (platform/linux/display_closed.hpp); GDK's own reaction would be an exit with code 1. WebKit's
// helper processes end with the shell: each notices its connection to the shell closing.
namespace glow::shell::gtk {

// Installs the reaction for GDK's default display, once it is open (X11 or Wayland; other
// displays keep GDK's reaction). Main thread, once.
void end_normally_when_display_closes();

// One per display kind; each does nothing for a display of the other kind.
void watch_x11_connection(GdkDisplay* display);
void watch_wayland_connection(GdkDisplay* display);

}  // namespace glow::shell::gtk
