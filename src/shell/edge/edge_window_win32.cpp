/*
 * Finds the visible, unowned top-level windows of one process and corrects whatever differs from
 * the configuration: z-order, title, icon and size. Each pass of tend enumerates the windows
 * afresh through collect and hands them one by one to keep, so no window handle survives between
 * passes and a closed window simply drops out. The icon is the only lasting state: it is built
 * once in the constructor, because keep recognises it by its handle. Nothing here repeats by
 * itself; a change made by the browser lasts until the caller's next pass.
 */
#include "shell/edge/edge_window_win32.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/win32/text.hpp"

namespace glow::edge {
namespace {

// The limit is per message: keep sends up to five to one window, so these can hold a pass for
// about a second.
constexpr UINT kMessageTimeoutMs = 200;  // a hung browser must not hang the shell

// Returns null when the bitmap cannot be made, and keep then leaves the icons alone.
// CreateIconIndirect copies both bitmaps, so they are deleted here while the icon goes to the
// caller, who must destroy it.
HICON make_icon() {
    const auto rgba = config::window_icon_rgba();
    constexpr int side = static_cast<int>(config::kWindowIconSide);
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = side;
    header.bV5Height = -side;  // rows top to bottom, as stored
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP color =
        CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (color == nullptr || bits == nullptr) return nullptr;
    auto* out = static_cast<unsigned char*>(bits);
    // The masks above put blue in the lowest byte: a pixel stored as 10 20 30 FF is written as 30
    // 20 10 FF.
    for (std::size_t i = 0; i < rgba.size(); i += 4) {  // RGBA to BGRA
        out[i] = rgba[i + 2];
        out[i + 1] = rgba[i + 1];
        out[i + 2] = rgba[i];
        out[i + 3] = rgba[i + 3];
    }
    HBITMAP mask = CreateBitmap(side, side, 1, 1, nullptr);
    ICONINFO info{TRUE, 0, 0, mask, color};
    HICON icon = CreateIconIndirect(&info);
    DeleteObject(mask);
    DeleteObject(color);
    return icon;
}

struct Search {
    DWORD process_id;
    std::vector<HWND> windows;
};

// Owned windows, such as dialogs, are left out so that they are not retitled or resized. Returning
// TRUE keeps the enumeration going after a match.
BOOL CALLBACK collect(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<Search*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search->process_id && IsWindowVisible(window) && GetWindow(window, GW_OWNER) == nullptr) {
        search->windows.push_back(window);
    }
    return TRUE;
}

// Compares with the whole monitor, not its work area, so a window that stops at the taskbar does
// not count. A failed query gives false.
bool covers_its_monitor(HWND window) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    RECT rect{};
    if (!GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor) ||
        !GetWindowRect(window, &rect)) {
        return false;
    }
    return rect.left <= monitor.rcMonitor.left && rect.top <= monitor.rcMonitor.top &&
           rect.right >= monitor.rcMonitor.right && rect.bottom >= monitor.rcMonitor.bottom;
}

void keep(HWND window, const config::Window& settings, const std::wstring& title, HICON icon) {
    if (settings.always_on_top && (GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) == 0) {
        SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
    wchar_t current[256] = {};
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, std::size(current), reinterpret_cast<LPARAM>(current),
                        SMTO_ABORTIFHUNG, kMessageTimeoutMs, &ignored);
    // A read that timed out leaves the buffer empty, so the title is then sent again.
    if (title != current) {
        SendMessageTimeoutW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(title.c_str()), SMTO_ABORTIFHUNG,
                            kMessageTimeoutMs, &ignored);
    }
    if (icon != nullptr) {
        DWORD_PTR shown = 0;
        SendMessageTimeoutW(window, WM_GETICON, ICON_BIG, 0, SMTO_ABORTIFHUNG, kMessageTimeoutMs, &shown);
        if (reinterpret_cast<HICON>(shown) != icon) {
            for (WPARAM kind : {WPARAM{ICON_BIG}, WPARAM{ICON_SMALL}}) {
                SendMessageTimeoutW(window, WM_SETICON, kind, reinterpret_cast<LPARAM>(icon),
                                    SMTO_ABORTIFHUNG, kMessageTimeoutMs, &ignored);
            }
        }
    }
    // A minimised window has no client area to measure, and resizing a maximised or full-screen
    // one would disturb that state.
    if (IsZoomed(window) || IsIconic(window) || covers_its_monitor(window)) return;
    RECT client{};
    RECT outer{};
    if (!GetClientRect(window, &client) || !GetWindowRect(window, &outer)) return;
    // The minimum is configured for 96 dpi: 800 wide becomes 1200 at 144 dpi. If the client area
    // is 1000 wide, the outer width grows by the missing 200, which leaves room for the frame.
    const UINT dpi = GetDpiForWindow(window) != 0 ? GetDpiForWindow(window) : 96;
    const int min_width = MulDiv(static_cast<int>(settings.min_inner_size.width), static_cast<int>(dpi), 96);
    const int min_height =
        MulDiv(static_cast<int>(settings.min_inner_size.height), static_cast<int>(dpi), 96);
    const int missing_width = std::max(0, min_width - static_cast<int>(client.right - client.left));
    const int missing_height = std::max(0, min_height - static_cast<int>(client.bottom - client.top));
    if (missing_width == 0 && missing_height == 0) return;
    SetWindowPos(window, nullptr, 0, 0, outer.right - outer.left + missing_width,
                 outer.bottom - outer.top + missing_height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

WindowKeeper::WindowKeeper(DWORD process_id) : process_id_(process_id), icon_(make_icon()) {}

WindowKeeper::~WindowKeeper() {
    if (icon_ != nullptr) DestroyIcon(icon_);
}

void WindowKeeper::tend(const config::Window& window) {
    Search search{process_id_, {}};
    EnumWindows(&collect, reinterpret_cast<LPARAM>(&search));
    const std::wstring title = win32::widen(window.title);
    for (HWND found : search.windows) keep(found, window, title, icon_);
}

}  // namespace glow::edge
