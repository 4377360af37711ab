#pragma once

#include <sys/types.h>

#include <optional>
#include <set>

#include "core/config.hpp"
#include "platform/linux/x11_session.hpp"

// The browser's top-level windows belong to another process; this keeps them as configured from
// outside, through the window manager's conventions (EWMH), on a connection of its own:
//   - above all other windows (_NET_WM_STATE_ABOVE) and, where configured, off the taskbar and
//     pager;
//   - the product's title, again whenever the browser has put the page's back (it retitles the
//     window on every navigation);
//   - the product icon;
//   - the minimum inner size as a size hint, again whenever the browser has put its own back, so
//     that a window that leaves full-screen is not made smaller than that (for a full-screen
//     window no larger than the first monitor, which a window manager would otherwise exceed);
//   - full-screen on an X server without a window manager, where the browser's own request does
//     nothing: the window placed over the first monitor, again after the screen changed; and,
//     once a window manager runs, full-screen asked of it whenever the window is not.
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

    // A round trip on the keeper's connection: when the display has gone, the process ends as the
    // display's end makes it (platform::end_when_x11_display_closes). For a browser that ended on
    // its own, so that an end caused by the display is not taken for a crash.
    void confirm_display();

private:
    pid_t browser_;
    // Opened at the first pass.
    std::optional<platform::X11Connection> connection_;
    std::set<unsigned long> iconed_;  // windows that have the product icon already
};

}  // namespace glow::devtools
