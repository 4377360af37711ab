#pragma once

// Asio needs winsock2.h before windows.h.
#include <winsock2.h>
//
#include <windows.h>

#include "core/config.hpp"

// The browser's top-level window belongs to another process; this keeps it as configured from
// outside, as far as Windows allows:
//   - above all other windows: HWND_TOPMOST through SetWindowPos;
//   - the product's title and icon: WM_SETTEXT and WM_SETICON, again whenever the browser has put
//     its own back (it retitles the window on every navigation);
//   - the minimum inner size: another process cannot stop a window from shrinking (that needs
//     WM_GETMINMAXINFO inside the browser), so a window that left full-screen and is smaller than
//     the minimum is grown back to it at the next check.
namespace glow::edge {

class WindowKeeper {
public:
    explicit WindowKeeper(DWORD process_id);
    ~WindowKeeper();
    WindowKeeper(const WindowKeeper&) = delete;
    WindowKeeper& operator=(const WindowKeeper&) = delete;

    // One pass over the process's visible top-level windows.
    void tend(const config::Window& window);

    // The product icon given to the windows (null if it could not be made).
    [[nodiscard]] HICON icon() const { return icon_; }

private:
    DWORD process_id_;
    HICON icon_ = nullptr;
};

}  // namespace glow::edge
