#pragma once

#include <optional>

#include "platform/screen_capture.hpp"

// What both Linux engines do with an X11 display besides drawing on it. Xlib stays out of this
// header: its macros (Status, None, Bool) would clash with the shell's names.
struct _XDisplay;

namespace glow::platform {

// A connection of our own to the X server that DISPLAY names, closed on drop; empty without one.
class X11Connection {
public:
    X11Connection();
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    [[nodiscard]] _XDisplay* get() const { return display_; }

private:
    _XDisplay* display_ = nullptr;
};

// The server's screen saver suspended (MIT-SCREEN-SAVER) for as long as this lives, where the
// server has the extension. The suspension belongs to the client connection that asked for it:
// the server ends it by itself should the process die without running the destructor.
class SuspendedScreenSaver {
public:
    explicit SuspendedScreenSaver(_XDisplay* display);
    ~SuspendedScreenSaver();
    SuspendedScreenSaver(const SuspendedScreenSaver&) = delete;
    SuspendedScreenSaver& operator=(const SuspendedScreenSaver&) = delete;

private:
    _XDisplay* display_ = nullptr;  // set only while suspended
};

// DPMS switched off (and the screen switched on) for as long as this lives, where the server has
// DPMS enabled. DPMS is a setting of the whole server: it is switched back on only if it was on.
class HeldDpmsOff {
public:
    explicit HeldDpmsOff(_XDisplay* display);
    ~HeldDpmsOff();
    HeldDpmsOff(const HeldDpmsOff&) = delete;
    HeldDpmsOff& operator=(const HeldDpmsOff&) = delete;

private:
    _XDisplay* display_ = nullptr;  // set only while DPMS is held off
};

// Keeps an X11 display awake while the shell runs, on `display` (borrowed, which must outlive
// this): a screen already blanked is woken up, the screen saver suspended and DPMS held off; both
// put back when this is dropped. With a null display it does nothing. The thread that uses the
// display only.
class DisplayAwake {
public:
    explicit DisplayAwake(_XDisplay* display);
    ~DisplayAwake();
    DisplayAwake(const DisplayAwake&) = delete;
    DisplayAwake& operator=(const DisplayAwake&) = delete;

private:
    _XDisplay* display_;
    std::optional<SuspendedScreenSaver> saver_;
    std::optional<HeldDpmsOff> dpms_;
};

// Whether a window manager runs on the display's default screen: the owner of the ICCCM selection
// WM_S<screen>, or a live EWMH _NET_SUPPORTING_WM_CHECK window. Without one nobody carries out a
// client's full-screen or on-top request: the window stays where and as large as it was mapped.
bool x11_window_manager_running(_XDisplay* display);

// The area a window covers when no window manager places it: the first monitor, as the screenshot
// command takes it (list_displays' first), else the whole screen.
DisplayInfo x11_first_monitor(_XDisplay* display);

// Moves and sizes the top-level `window` onto `area` unless it is there already (borders and all).
// For a window no window manager has taken (the root's own child). Returns whether it asked.
bool x11_place_window(_XDisplay* display, unsigned long window, const DisplayInfo& area);

// From now on the end of any Xlib connection of this process (the server gone) ends the process as
// end_as_display_closed() does, instead of Xlib's exit with code 1. Once is enough; repeating it
// changes nothing.
void end_when_x11_display_closes();

}  // namespace glow::platform
