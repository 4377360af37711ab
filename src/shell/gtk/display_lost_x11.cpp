#include "platform/linux/x11_session.hpp"
#include "shell/gtk/display_lost.hpp"

// Xlib's macros (Status, None, Bool) come after the headers that use those names.
#include <gdk/gdkx.h>

namespace glow::shell::gtk {

void watch_x11_connection(GdkDisplay* display) {
    if (GDK_IS_X11_DISPLAY(display)) platform::end_when_x11_display_closes();
}

}  // namespace glow::shell::gtk
