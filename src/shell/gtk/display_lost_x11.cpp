#include <gdk/gdkx.h>

#include "platform/linux/x11_session.hpp"
#include "shell/gtk/display_lost.hpp"

namespace glow::shell::gtk {

void watch_x11_connection(GdkDisplay* display) {
    if (GDK_IS_X11_DISPLAY(display)) platform::end_when_x11_display_closes();
}

}  // namespace glow::shell::gtk
