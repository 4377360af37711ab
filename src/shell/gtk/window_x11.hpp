#pragma once

#include <gtk/gtk.h>

#include "core/config.hpp"

// The shell's windows on an X11 display: what GTK does not do there by itself. On any other
// display these do nothing. Main thread only.
struct _XDisplay;

namespace glow::shell::gtk {

// GDK's own Xlib connection when the default display is X11 (not ours to close), else null.
_XDisplay* default_x11_display();

// A full-screen window on an X server without a window manager: nobody carries out the
// full-screen request there, so the window is placed over the first monitor itself when it is
// mapped and again whenever the screen's monitors or size change (RandR). Where a window manager
// runs (or starts later and takes the window) the request is its business and this changes
// nothing. The window's minimum size (`min_inner_size`) gives way to a smaller monitor.
void cover_first_monitor_without_window_manager(GtkWidget* window, const config::Size& min_inner_size);

}  // namespace glow::shell::gtk
