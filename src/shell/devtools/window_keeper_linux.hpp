#pragma once

#include <sys/types.h>

#include <set>

#include "core/config.hpp"

// Xlib stays out of this header: its macros (Status, None, Bool) would clash with the shell's names.
struct _XDisplay;

// The browser's top-level windows belong to another process; this keeps them as configured from
// outside, through the window manager's conventions (EWMH), on a connection of its own:
//   - above all other windows (_NET_WM_STATE_ABOVE) and, where configured, off the taskbar and
//     pager;
//   - the product's title, again whenever the browser has put the page's back (it retitles the
//     window on every navigation);
//   - the product icon;
//   - the minimum inner size as a size hint, again whenever the browser has put its own back, so
//     that a window that leaves full-screen is not made smaller than that.
// The browser's windows are those the window manager lists whose _NET_WM_PID is the browser
// process. Without an X11 display it does nothing.
namespace glow::devtools {

class WindowKeeper {
public:
    explicit WindowKeeper(pid_t browser);
    ~WindowKeeper();
    WindowKeeper(const WindowKeeper&) = delete;
    WindowKeeper& operator=(const WindowKeeper&) = delete;

    // One pass over the browser's windows.
    void tend(const config::Window& window);

private:
    pid_t browser_;
    _XDisplay* display_ = nullptr;  // opened at the first pass, ours
    bool tried_ = false;
    std::set<unsigned long> iconed_;  // windows that have the product icon already
};

}  // namespace glow::devtools
