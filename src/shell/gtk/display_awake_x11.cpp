#include "shell/gtk/display_awake_x11.hpp"

// Xlib first: the extension headers rely on its types.
#include <gdk/gdkx.h>
// clang-format off
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>
// clang-format on

namespace glow::shell::gtk {

DisplayAwake::DisplayAwake() {
    GdkDisplay* gdk_display = gdk_display_get_default();
    if (gdk_display == nullptr || !GDK_IS_X11_DISPLAY(gdk_display)) return;
    display_ = gdk_x11_display_get_xdisplay(gdk_display);
    // A server that refuses one of these requests must not end the shell over it.
    gdk_x11_display_error_trap_push(gdk_display);

    // A screen already blanked when the shell starts is woken up as well.
    XResetScreenSaver(display_);
    int event_base = 0;
    int error_base = 0;
    if (XScreenSaverQueryExtension(display_, &event_base, &error_base) != 0) {
        // Held per client connection: the server ends the suspension by itself should the shell
        // die without running this destructor.
        XScreenSaverSuspend(display_, True);
        saver_suspended_ = true;
    }
    if (DPMSQueryExtension(display_, &event_base, &error_base) != 0 && DPMSCapable(display_) != 0) {
        CARD16 level = 0;
        BOOL enabled = False;
        if (DPMSInfo(display_, &level, &enabled) != 0 && enabled != 0) {
            dpms_was_enabled_ = true;
            if (level != DPMSModeOn) DPMSForceLevel(display_, DPMSModeOn);
            DPMSDisable(display_);
        }
    }
    XFlush(display_);
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
}

DisplayAwake::~DisplayAwake() {
    if (display_ == nullptr) return;
    GdkDisplay* gdk_display = gdk_x11_lookup_xdisplay(display_);
    if (gdk_display != nullptr) gdk_x11_display_error_trap_push(gdk_display);
    if (saver_suspended_) XScreenSaverSuspend(display_, False);
    // DPMS is a setting of the whole server: it is switched back on only if it was on before.
    if (dpms_was_enabled_) DPMSEnable(display_);
    XFlush(display_);
    if (gdk_display != nullptr) gdk_x11_display_error_trap_pop_ignored(gdk_display);
}

}  // namespace glow::shell::gtk
