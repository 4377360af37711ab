#pragma once

#include <gtk/gtk.h>

#include <string_view>

// The shell as a Wayland client: what differs from an X11 session once GTK has opened a Wayland
// display. On any other display these do nothing. Main thread only.
namespace glow::shell::gtk {

// Right after the toolkit opened its display, before any window: tells the screen capture which
// display server the windows live on and, under Wayland, names the windows with `app_id` (the
// compositor's rules for the player match it).
void adopt_display_session(std::string_view app_id);

// Under Wayland, on-top is the compositor's policy and full-screen the one thing a client asks
// for: the window asks again whenever the compositor takes full-screen away.
void keep_fullscreen(GtkWidget* window);

// Keeps the display from idling while the window is shown: the compositor's idle inhibitor on the
// window's surface where it offers one, else the session's screen-saver inhibit call. Held until
// the window goes; says once, when the window is first shown, which of them took effect or that
// none did.
void keep_display_awake(GtkWidget* window);

}  // namespace glow::shell::gtk
