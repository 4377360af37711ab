#include <gdk/gdkwayland.h>
#include <poll.h>
#include <wayland-client-core.h>

#include "platform/linux/display_closed.hpp"
#include "shell/gtk/display_lost.hpp"

namespace glow::shell::gtk {
namespace {

// GDK ends the process with code 1 wherever it first meets a closed compositor connection: its
// event source's prepare (flushing requests), check (reading events) and dispatch (the hang-up
// itself). A source of higher priority is prepared, checked and dispatched before GDK's and, once
// ready, keeps GDK's from running in that iteration. Its prepare looks at the socket as well, since
// the compositor may go between one iteration's poll and the next one's flush.
constexpr gushort kClosed = G_IO_HUP | G_IO_ERR;

struct ConnectionWatch {
    GSource source;
    gpointer tag;
    int fd;
};

bool hung_up(int fd) {
    pollfd probe{.fd = fd, .events = 0, .revents = 0};  // a hang-up is reported unasked
    return ::poll(&probe, 1, 0) == 1 && (probe.revents & (POLLHUP | POLLERR)) != 0;
}

gboolean prepare(GSource* source, gint* timeout) {
    *timeout = -1;
    return hung_up(reinterpret_cast<ConnectionWatch*>(source)->fd) ? TRUE : FALSE;
}

gboolean check(GSource* source) {
    auto* watch = reinterpret_cast<ConnectionWatch*>(source);
    return (g_source_query_unix_fd(source, watch->tag) & kClosed) != 0 ? TRUE : FALSE;
}

gboolean dispatch(GSource* /*source*/, GSourceFunc /*callback*/, gpointer /*data*/) {
    platform::end_as_display_closed();
}

GSourceFuncs watch_funcs = {.prepare = prepare,
                            .check = check,
                            .dispatch = dispatch,
                            .finalize = nullptr,
                            .closure_callback = nullptr,
                            .closure_marshal = nullptr};

}  // namespace

void watch_wayland_connection(GdkDisplay* display) {
    if (!GDK_IS_WAYLAND_DISPLAY(display)) return;
    const int fd = wl_display_get_fd(gdk_wayland_display_get_wl_display(display));
    GSource* source = g_source_new(&watch_funcs, sizeof(ConnectionWatch));
    auto* watch = reinterpret_cast<ConnectionWatch*>(source);
    watch->fd = fd;
    watch->tag = g_source_add_unix_fd(source, fd, static_cast<GIOCondition>(kClosed));
    g_source_set_priority(source, G_PRIORITY_HIGH);
    g_source_set_name(source, "compositor connection closed");
    // For the life of the process: the default context keeps it.
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

}  // namespace glow::shell::gtk
