#include "shell/gtk/window_x11.hpp"

#include "platform/linux/x11_session.hpp"

// Xlib's macros (Status, None, Bool) come after the headers that use those names.
#include <gdk/gdkx.h>

namespace glow::shell::gtk {
namespace {

void cover(GtkWidget* widget) {
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window)) return;
    Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
    if (platform::x11_window_manager_running(display)) return;
    const auto area = platform::x11_first_monitor(display);
    // Past GTK's own sizing, which would hold the window to its minimum size hint: full-screen
    // ignores that hint, and a monitor may be smaller. GTK takes the size the server then reports,
    // as it takes a window manager's.
    gdk_window_move_resize(gdk_window, area.x, area.y, static_cast<int>(area.width),
                           static_cast<int>(area.height));
}

gboolean on_map_event(GtkWidget* widget, GdkEvent* /*event*/, gpointer /*unused*/) {
    cover(widget);
    return FALSE;
}

void on_screen_changed(GtkWidget* widget) {
    if (gtk_widget_get_mapped(widget) != FALSE) cover(widget);
}

}  // namespace

_XDisplay* default_x11_display() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return nullptr;
    return gdk_x11_display_get_xdisplay(display);
}

void cover_first_monitor_without_window_manager(GtkWidget* window) {
    if (default_x11_display() == nullptr) return;
    g_signal_connect(window, "map-event", G_CALLBACK(&on_map_event), nullptr);
    GdkScreen* screen = gtk_widget_get_screen(window);
    // Tied to the window: disconnected when it goes.
    g_signal_connect_object(screen, "monitors-changed", G_CALLBACK(&on_screen_changed), window,
                            G_CONNECT_SWAPPED);
    g_signal_connect_object(screen, "size-changed", G_CALLBACK(&on_screen_changed), window,
                            G_CONNECT_SWAPPED);
}

}  // namespace glow::shell::gtk
