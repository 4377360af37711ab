#include "platform/linux/x11_session.hpp"

// Xlib first: the extension headers rely on its types.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
// clang-format off
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>
// clang-format on

#include <string>

#include "platform/linux/display_closed.hpp"
#include "platform/linux/screen_capture_x11.hpp"
#include "platform/linux/x11_ignored_errors.hpp"

namespace glow::platform {

X11Connection::X11Connection() : display_(XOpenDisplay(nullptr)) {}

X11Connection::~X11Connection() {
    if (display_ != nullptr) XCloseDisplay(display_);
}

SuspendedScreenSaver::SuspendedScreenSaver(Display* display) {
    int event_base = 0;
    int error_base = 0;
    if (XScreenSaverQueryExtension(display, &event_base, &error_base) == 0) return;
    XScreenSaverSuspend(display, True);
    display_ = display;
}

SuspendedScreenSaver::~SuspendedScreenSaver() {
    if (display_ != nullptr) XScreenSaverSuspend(display_, False);
}

HeldDpmsOff::HeldDpmsOff(Display* display) {
    int event_base = 0;
    int error_base = 0;
    if (DPMSQueryExtension(display, &event_base, &error_base) == 0 || DPMSCapable(display) == 0) return;
    CARD16 level = 0;
    BOOL enabled = False;
    if (DPMSInfo(display, &level, &enabled) == 0 || enabled == 0) return;
    if (level != DPMSModeOn) DPMSForceLevel(display, DPMSModeOn);
    DPMSDisable(display);
    display_ = display;
}

HeldDpmsOff::~HeldDpmsOff() {
    if (display_ != nullptr) DPMSEnable(display_);
}

DisplayAwake::DisplayAwake(Display* display) : display_(display) {
    if (display_ == nullptr) return;
    // A server that refuses one of these requests must not end the shell over it.
    const IgnoredX11Errors guard(display_);
    XResetScreenSaver(display_);
    saver_.emplace(display_);
    dpms_.emplace(display_);
}

DisplayAwake::~DisplayAwake() {
    if (display_ == nullptr) return;
    const IgnoredX11Errors guard(display_);
    dpms_.reset();
    saver_.reset();
}

namespace {

// A property of one window (format 32) read as a single window id; None when absent.
Window window_property(Display* display, Window window, Atom name) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    Window found = None;
    if (XGetWindowProperty(display, window, name, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr && type == XA_WINDOW && format == 32 && count == 1) {
        found = static_cast<Window>(*reinterpret_cast<const unsigned long*>(data));
    }
    if (data != nullptr) XFree(data);
    return found;
}

}  // namespace

bool x11_window_manager_running(Display* display) {
    const IgnoredX11Errors guard(display);
    const int screen = DefaultScreen(display);
    const std::string selection = "WM_S" + std::to_string(screen);
    if (XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False)) != None) return true;
    // A manager that left its check window behind when it died is no manager: the window must
    // still exist and name itself.
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    const Window child = window_property(display, RootWindow(display, screen), check);
    return child != None && window_property(display, child, check) == child;
}

DisplayInfo x11_first_monitor(Display* display) {
    if (auto displays = x11_list_displays(); displays && !displays->empty()) return displays->front();
    const int screen = DefaultScreen(display);
    return {0, 0, static_cast<std::uint32_t>(DisplayWidth(display, screen)),
            static_cast<std::uint32_t>(DisplayHeight(display, screen))};
}

bool x11_place_window(Display* display, unsigned long window, const DisplayInfo& area) {
    const IgnoredX11Errors guard(display);
    XWindowAttributes now{};
    if (XGetWindowAttributes(display, window, &now) == 0) return false;
    // A border would reach past the monitor: the window's outer edge is what must match.
    const int border = now.border_width;
    const int width = static_cast<int>(area.width) - 2 * border;
    const int height = static_cast<int>(area.height) - 2 * border;
    if (width <= 0 || height <= 0) return false;
    if (now.x == area.x && now.y == area.y && now.width == width && now.height == height) return false;
    XMoveResizeWindow(display, window, area.x, area.y, static_cast<unsigned int>(width),
                      static_cast<unsigned int>(height));
    return true;
}

namespace {

// Xlib calls this when a connection breaks and ends the process if it returns.
int on_connection_lost(Display* /*display*/) {
    end_as_display_closed();
}

}  // namespace

void end_when_x11_display_closes() {
    XSetIOErrorHandler(&on_connection_lost);
}

}  // namespace glow::platform
