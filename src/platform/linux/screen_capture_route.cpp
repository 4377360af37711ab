/*
 * Sends each listing or capture of the screen to the Wayland or the X11 implementation, decided
 * afresh on every call. A client stored through set_display_client wins; while it is unknown, the
 * environment decides.
 */
#include <atomic>
#include <cstdlib>

#include "platform/linux/screen_capture_x11.hpp"
#include "platform/screen_capture.hpp"

namespace glow::platform {
namespace {

std::atomic<capture::DisplayClient> told{capture::DisplayClient::unknown};

std::string_view env(const char* name) {
    const char* value = std::getenv(name);
    // getenv gives null for an unset variable, and a string_view must not be built from null.
    return value != nullptr ? value : "";
}

bool through_wayland() {
    capture::DisplayClient client = told.load();
    if (client == capture::DisplayClient::unknown) {
        client = capture::client_from_environment(env("WAYLAND_DISPLAY"), env("GDK_BACKEND"));
    }
    return client == capture::DisplayClient::wayland;
}

}  // namespace

void set_display_client(capture::DisplayClient client) {
    told = client;
}

Result<std::vector<DisplayInfo>> list_displays() {
    return through_wayland() ? wayland_list_displays() : x11_list_displays();
}

Result<Capture> capture_display(const DisplayInfo& display) {
    return through_wayland() ? wayland_capture_display(display) : x11_capture_display(display);
}

}  // namespace glow::platform
