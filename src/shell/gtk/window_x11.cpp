#include "shell/gtk/window_x11.hpp"

#include <algorithm>

#include "platform/linux/x11_session.hpp"

// Xlib's macros (Status, None, Bool) come after the headers that use those names.
#include <gdk/gdkx.h>

namespace glow::shell::gtk {
namespace {

constexpr const char* kMinSizeKey = "glowmere-min-inner-size";

void cover(GtkWidget* widget) {
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window)) return;
    Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
    if (platform::x11_window_manager_running(display)) return;
    const auto area = platform::x11_first_monitor(display);
    const auto* min = static_cast<const config::Size*>(g_object_get_data(G_OBJECT(widget), kMinSizeKey));
    // Full-screen ignores the size hints, and a monitor may be smaller than the minimum: GTK would
    // hold the window to its hints, so the minimum is lowered to the monitor where it is larger
    // (and a maximum dropped).
    GdkGeometry geometry{};
    geometry.min_width = static_cast<int>(std::min(min != nullptr ? min->width : 0U, area.width));
    geometry.min_height = static_cast<int>(std::min(min != nullptr ? min->height : 0U, area.height));
    GtkWindow* window = GTK_WINDOW(widget);
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_window_move(window, area.x, area.y);
    gtk_window_resize(window, static_cast<int>(area.width), static_cast<int>(area.height));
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

void cover_first_monitor_without_window_manager(GtkWidget* window, const config::Size& min_inner_size) {
    if (default_x11_display() == nullptr) return;
    g_object_set_data_full(G_OBJECT(window), kMinSizeKey, new config::Size(min_inner_size),
                           [](gpointer size) { delete static_cast<config::Size*>(size); });
    g_signal_connect(window, "map-event", G_CALLBACK(&on_map_event), nullptr);
    GdkScreen* screen = gtk_widget_get_screen(window);
    // Tied to the window: disconnected when it goes.
    g_signal_connect_object(screen, "monitors-changed", G_CALLBACK(&on_screen_changed), window,
                            G_CONNECT_SWAPPED);
    g_signal_connect_object(screen, "size-changed", G_CALLBACK(&on_screen_changed), window,
                            G_CONNECT_SWAPPED);
}

}  // namespace glow::shell::gtk
