#pragma once

#include "platform/screen_capture.hpp"

// The ways a Linux shell's screen is captured; platform/screen_capture.hpp picks one per
// call by where the shell's windows live.
namespace glow::platform {

// The X server's screen through MIT-SHM (an X11 client's session).
Result<std::vector<DisplayInfo>> x11_list_displays();
Result<Capture> x11_capture_display(const DisplayInfo& display);

// The Wayland compositor's outputs through its capture protocol (a Wayland client's session).
Result<std::vector<DisplayInfo>> wayland_list_displays();
Result<Capture> wayland_capture_display(const DisplayInfo& display);

// The desktop portal's Screenshot call, for a compositor that lends its screen to no client
// protocol (GNOME), only where the portal's permission store already grants it to the player.
// `display` is cut out of the portal's picture of every monitor.
bool portal_reachable();  // a session bus to ask
Result<Capture> portal_capture_display(const DisplayInfo& display);

}  // namespace glow::platform
