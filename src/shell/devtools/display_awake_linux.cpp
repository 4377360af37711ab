#include "shell/devtools/display_awake_linux.hpp"
#include "shell/devtools/x11_ignored_errors.hpp"

// Xlib first: the extension headers rely on its types.
#include <X11/Xlib.h>
// clang-format off
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>
// clang-format on

namespace glow::devtools {

DisplayAwake::DisplayAwake() {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return;
    const IgnoredX11Errors guard(display_);
    // A screen already blanked when the shell starts is woken up as well.
    XResetScreenSaver(display_);
    int event_base = 0;
    int error_base = 0;
    if (XScreenSaverQueryExtension(display_, &event_base, &error_base) != 0) {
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
}

DisplayAwake::~DisplayAwake() {
    if (display_ == nullptr) return;
    {
        const IgnoredX11Errors guard(display_);
        if (saver_suspended_) XScreenSaverSuspend(display_, False);
        // DPMS is a setting of the whole server: it is switched back on only if it was on before.
        if (dpms_was_enabled_) DPMSEnable(display_);
    }
    XCloseDisplay(display_);
}

}  // namespace glow::devtools
