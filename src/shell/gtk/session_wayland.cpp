/*
 * Ties the player to its display session: records whether the display is Wayland or X11, puts
 * windows back to fullscreen, and keeps the screen from idling on Wayland. Staying awake is tried
 * first through the compositor's idle-inhibit protocol on the window's surface, then through D-Bus
 * session services. Whatever was obtained is attached to the window and released with it. GDK must
 * have opened its default display first; without one, these functions do nothing.
 */
#include "shell/gtk/session_wayland.hpp"

#include <gdk/gdkwayland.h>

#include <memory>
#include <string>
#include <utility>

#include "idle-inhibit-unstable-v1-client-protocol.h"
#include "platform/screen_capture.hpp"
#include "platform/status_lines.hpp"

namespace glow::shell::gtk {
namespace {

bool on_wayland() {
    GdkDisplay* display = gdk_display_get_default();
    return display != nullptr && GDK_IS_WAYLAND_DISPLAY(display);
}

// Entering fullscreen also sets the changed bit, but then the new state holds it too, so only
// leaving fullscreen triggers the request and the handler does not feed itself. Returning FALSE
// lets other handlers see the event.
gboolean on_window_state(GtkWidget* window, GdkEventWindowState* event, gpointer /*unused*/) {
    if ((event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) != 0 &&
        (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) == 0) {
        gtk_window_fullscreen(GTK_WINDOW(window));
    }
    return FALSE;
}

}  // namespace

// Needs to run before the first window is created, as the program name is what a new toplevel
// reports. hold_awake later gives the same name to the session services.
void adopt_display_session(std::string_view app_id) {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return;
    if (!GDK_IS_WAYLAND_DISPLAY(display)) {
        platform::set_display_client(capture::DisplayClient::x11);
        return;
    }
    platform::set_display_client(capture::DisplayClient::wayland);
    // GTK 3 names a Wayland toplevel by the program name (there is no GtkApplication here).
    g_set_prgname(std::string(app_id).c_str());
}

void keep_fullscreen(GtkWidget* window) {
    if (!on_wayland()) return;
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), nullptr);
}

namespace {

// The compositor's idle inhibitor on one surface, asked for over GTK's own connection but on an
// event queue of its own, so that neither side dispatches the other's events.
struct Inhibitor {
    wl_display* display = nullptr;  // GTK's, not ours to close
    wl_event_queue* queue = nullptr;
    wl_display* wrapper = nullptr;  // the display as seen on `queue`
    wl_registry* registry = nullptr;
    zwp_idle_inhibit_manager_v1* manager = nullptr;
    zwp_idle_inhibitor_v1* inhibitor = nullptr;

    // The registry is created through the wrapper so that it is on the private queue from birth;
    // moving it afterwards could let its first events land on GTK's queue. The listener is static
    // because libwayland keeps the pointer. The roundtrip blocks until the compositor has
    // announced its globals, so manager is settled when the constructor returns: bound, or null if
    // the protocol is not offered. The listener holds `this`, which is why the object cannot be
    // moved.
    explicit Inhibitor(wl_display* gtk_display) : display(gtk_display) {
        queue = wl_display_create_queue(display);
        wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
        wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
        registry = wl_display_get_registry(wrapper);
        static const wl_registry_listener listener{
            [](void* data, wl_registry* from, std::uint32_t name, const char* interface,
               std::uint32_t /*version*/) {
                auto* self = static_cast<Inhibitor*>(data);
                if (self->manager == nullptr &&
                    std::string_view(interface) == zwp_idle_inhibit_manager_v1_interface.name) {
                    self->manager = static_cast<zwp_idle_inhibit_manager_v1*>(
                        wl_registry_bind(from, name, &zwp_idle_inhibit_manager_v1_interface, 1));
                }
            },
            [](void* /*data*/, wl_registry* /*from*/, std::uint32_t /*name*/) {}};
        wl_registry_add_listener(registry, &listener, this);
        wl_display_roundtrip_queue(display, queue);
    }

    // Proxies go before the queue they are attached to. The flush sends the destroy requests now
    // instead of at GTK's next write; the connection itself stays open.
    ~Inhibitor() {
        if (inhibitor != nullptr) zwp_idle_inhibitor_v1_destroy(inhibitor);
        if (manager != nullptr) zwp_idle_inhibit_manager_v1_destroy(manager);
        wl_registry_destroy(registry);
        wl_proxy_wrapper_destroy(wrapper);
        wl_display_flush(display);
        wl_event_queue_destroy(queue);
    }
    Inhibitor(const Inhibitor&) = delete;
    Inhibitor& operator=(const Inhibitor&) = delete;
    Inhibitor(Inhibitor&&) = delete;
    Inhibitor& operator=(Inhibitor&&) = delete;

    // Returns false when the compositor lacks the protocol or the window has no surface. True
    // means the request was made: the protocol sends no confirmation. The flush is needed because
    // nothing here waits for a reply that would push the request out.
    bool inhibit(wl_surface* surface) {
        if (manager == nullptr || surface == nullptr) return false;
        inhibitor = zwp_idle_inhibit_manager_v1_create_inhibitor(manager, surface);
        wl_display_flush(display);
        return inhibitor != nullptr;
    }
};

// An idle inhibit held through a session service, by the cookie it handed out: GNOME's session
// manager (what GTK's application inhibit calls there), else org.freedesktop.ScreenSaver (KDE and
// others). Both services also drop it should the shell's bus connection go.
struct SessionInhibit {
    struct Service {
        const char* name;
        const char* path;
        const char* interface;
        const char* release;  // the method that hands the cookie back
    };
    // D-Bus method names are case-sensitive, and the two services spell the release differently:
    // "Uninhibit" here, "UnInhibit" below.
    static constexpr Service gnome{"org.gnome.SessionManager", "/org/gnome/SessionManager",
                                   "org.gnome.SessionManager", "Uninhibit"};
    static constexpr Service screen_saver{"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                          "org.freedesktop.ScreenSaver", "UnInhibit"};

    GDBusConnection* bus = nullptr;
    // Null until a service has accepted; cookie means something only when this is set.
    const Service* service = nullptr;
    guint32 cookie = 0;

    SessionInhibit() = default;
    // Gives the cookie back to the service that issued it, waiting at most two seconds; a failed
    // call is ignored. The bus reference is dropped last because the call needs it, and also when
    // no service accepted.
    ~SessionInhibit() {
        if (bus == nullptr) return;
        if (service != nullptr) {
            GVariant* reply = g_dbus_connection_call_sync(
                bus, service->name, service->path, service->interface, service->release,
                g_variant_new("(u)", cookie), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
            if (reply != nullptr) g_variant_unref(reply);
        }
        g_object_unref(bus);
    }
    SessionInhibit(const SessionInhibit&) = delete;
    SessionInhibit& operator=(const SessionInhibit&) = delete;
    SessionInhibit(SessionInhibit&&) = delete;
    SessionInhibit& operator=(SessionInhibit&&) = delete;

    // The name of the service that took the inhibit, or nullptr.
    const char* inhibit(const char* application) {
        bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (bus == nullptr) return nullptr;
        constexpr guint32 kInhibitIdle = 8;
        // Tries GNOME first and stops at the first service that answers with a cookie. An absent
        // service, a timeout or a reply of another type than "(u)" gives null and moves on to the
        // next. Each call blocks for up to 2000 ms, so two silent services can hold the caller for
        // about four seconds. The arguments are floating variants, which the call consumes.
        for (const Service* candidate : {&gnome, &screen_saver}) {
            GVariant* arguments = candidate == &gnome
                                      ? g_variant_new("(susu)", application, 0U, kReason, kInhibitIdle)
                                      : g_variant_new("(ss)", application, kReason);
            GVariant* reply = g_dbus_connection_call_sync(
                bus, candidate->name, candidate->path, candidate->interface, "Inhibit", arguments,
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
            if (reply == nullptr) continue;
            g_variant_get(reply, "(u)", &cookie);
            g_variant_unref(reply);
            service = candidate;
            break;
        }
        return service != nullptr ? service->name : nullptr;
    }

private:
    static constexpr const char* kReason = "Signage is showing";
};

// What keeps the display awake for one window, dropped with the window.
struct Awake {
    std::unique_ptr<Inhibitor> inhibitor;
    std::unique_ptr<SessionInhibit> session;
};

// Expects a Wayland display, which keep_display_awake has checked. Tries the surface inhibitor,
// then the session services, and stores the result on the window.
void hold_awake(GtkWidget* window) {
    static constexpr const char* kKey = "glowmere-display-awake";
    // The map signal fires again each time the window is shown; the stored entry makes later calls
    // return here. It is stored even when nothing was available, so a failed attempt is not
    // repeated.
    if (g_object_get_data(G_OBJECT(window), kKey) != nullptr) return;
    auto awake = std::make_unique<Awake>();
    GdkWindow* gdk_window = gtk_widget_get_window(window);
    wl_surface* surface = gdk_window != nullptr ? gdk_wayland_window_get_wl_surface(gdk_window) : nullptr;
    auto inhibitor =
        std::make_unique<Inhibitor>(gdk_wayland_display_get_wl_display(gdk_display_get_default()));
    std::string said;
    if (inhibitor->inhibit(surface)) {
        awake->inhibitor = std::move(inhibitor);
        said = "Display kept awake: Wayland idle inhibitor on the player window\n";
    } else {
        // Frees the unused queue and registry before the D-Bus calls, which may block.
        inhibitor.reset();
        auto session = std::make_unique<SessionInhibit>();
        if (const char* service = session->inhibit(g_get_prgname())) {
            awake->session = std::move(session);
            said = std::string("Display kept awake: the session's idle inhibit (") + service + ")\n";
        } else {
            said =
                "Display kept awake: nothing available in this Wayland session (no idle inhibitor, no "
                "org.gnome.SessionManager or org.freedesktop.ScreenSaver)\n";
        }
    }
    // The window now owns the entry, and GObject calls the deleter when the window is finalised,
    // which releases the inhibit.
    g_object_set_data_full(G_OBJECT(window), kKey, awake.release(),
                           [](gpointer held) { delete static_cast<Awake*>(held); });
    // Each window gets its own inhibit, but the status line is written for the first one only.
    static bool told = false;
    if (!std::exchange(told, true)) {
        platform::write_output_line(said);
    }
}

}  // namespace

void keep_display_awake(GtkWidget* window) {
    if (!on_wayland()) return;
    // The surface exists once the window is mapped; the inhibitor outlives later unmaps.
    if (gtk_widget_get_mapped(window) != FALSE) {
        hold_awake(window);
        return;
    }
    // The handler stays connected for the window's life, relying on hold_awake to ignore repeated
    // maps.
    g_signal_connect(window, "map", G_CALLBACK(+[](GtkWidget* mapped, gpointer) { hold_awake(mapped); }),
                     nullptr);
}

}  // namespace glow::shell::gtk
