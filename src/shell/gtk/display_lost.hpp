#pragma once

#include <gdk/gdk.h>

// The display going away under a running shell (the X server ended, the Wayland compositor ended,
// the session logged out) is the end of its session, not a crash: the shell ends with exit code 0
// and the line "the display closed; ending", so that its supervisor stops instead of restarting it
// into a display that no longer exists. GDK's own reaction would be an exit with code 1. The
// engine's helper processes end with the shell: each notices its connection to the shell closing.
namespace glow::shell::gtk {

// Installs the reaction for GDK's default display, once it is open (X11 or Wayland; other
// displays keep GDK's reaction). Main thread, once.
void end_normally_when_display_closes();

// The line, the log, exit code 0: nothing of the display can be used any more, so windows and
// web views cannot be closed one by one.
[[noreturn]] void end_as_display_closed();

// One per display kind; each does nothing for a display of the other kind.
void watch_x11_connection(GdkDisplay* display);
void watch_wayland_connection(GdkDisplay* display);

}  // namespace glow::shell::gtk
