// The Windows engine: the installed Microsoft Edge, started as a kiosk on a private DevTools pipe
// and driven like any other browser of the DevTools engine. Its window belongs to another process,
// so the shell keeps it as configured from outside, twice a second:
//   - above all other windows: HWND_TOPMOST through SetWindowPos;
//   - the product's title and icon: WM_SETTEXT and WM_SETICON, again whenever the browser has put
//     its own back (it retitles the window on every navigation);
//   - the minimum inner size: a window cannot be stopped from shrinking by another process (that
//     needs WM_GETMINMAXINFO inside the browser), so a window that left full-screen and is smaller
//     than the minimum is grown back to it right after.
#include <winsock2.h>
//
#include <windows.h>

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/windows/object_handle.hpp>
#include <vector>

#include "core/config.hpp"
#include "platform/win32/text.hpp"
#include "shell/devtools/devtools_engine.hpp"
#include "shell/edge/edge_launcher_win32.hpp"

namespace glow::edge {
namespace {

constexpr UINT kMessageTimeoutMs = 200;  // a hung browser must not hang the shell

class Icon {
public:
    Icon() {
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
        HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                         &bits, nullptr, 0);
        ReleaseDC(nullptr, screen);
        if (color == nullptr || bits == nullptr) return;
        auto* out = static_cast<unsigned char*>(bits);
        for (std::size_t i = 0; i < rgba.size(); i += 4) {  // RGBA to BGRA
            out[i] = rgba[i + 2];
            out[i + 1] = rgba[i + 1];
            out[i + 2] = rgba[i];
            out[i + 3] = rgba[i + 3];
        }
        HBITMAP mask = CreateBitmap(side, side, 1, 1, nullptr);
        ICONINFO info{TRUE, 0, 0, mask, color};
        icon_ = CreateIconIndirect(&info);
        DeleteObject(mask);
        DeleteObject(color);
    }
    ~Icon() {
        if (icon_ != nullptr) DestroyIcon(icon_);
    }
    Icon(const Icon&) = delete;
    Icon& operator=(const Icon&) = delete;
    [[nodiscard]] HICON get() const { return icon_; }

private:
    HICON icon_ = nullptr;
};

struct Search {
    DWORD process_id;
    std::vector<HWND> windows;
};

BOOL CALLBACK collect(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<Search*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search->process_id && IsWindowVisible(window) && GetWindow(window, GW_OWNER) == nullptr) {
        search->windows.push_back(window);
    }
    return TRUE;
}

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
    if (IsZoomed(window) || IsIconic(window) || covers_its_monitor(window)) return;
    RECT client{};
    RECT outer{};
    if (!GetClientRect(window, &client) || !GetWindowRect(window, &outer)) return;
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

class EdgeBrowserProcess final : public devtools::BrowserProcess {
public:
    EdgeBrowserProcess(asio::io_context& io, win32::Handle process, DWORD process_id)
        : process_(io, process.release()), process_id_(process_id) {}

    asio::awaitable<long> wait_exit(asio::any_io_executor /*executor*/) override {
        asio::error_code ignored;
        co_await process_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        DWORD code = 0;
        if (!GetExitCodeProcess(process_.native_handle(), &code)) co_return -1;
        co_return static_cast<long>(code);
    }

    void kill() override { TerminateProcess(process_.native_handle(), 1); }

    void tend_window(const config::Window& window) override {
        Search search{process_id_, {}};
        EnumWindows(&collect, reinterpret_cast<LPARAM>(&search));
        const std::wstring title = win32::widen(window.title);
        for (HWND found : search.windows) keep(found, window, title, icon_.get());
    }

private:
    asio::windows::object_handle process_;
    DWORD process_id_;
    Icon icon_;
};

devtools::BrowserLauncher edge_launcher() {
    return [](asio::io_context& io) -> Result<devtools::LaunchedBrowser> {
        auto program = find_edge();
        if (!program) return program.error();
        auto profile = profile_folder();
        if (!profile) return profile.error();
        auto launched = launch(*program, *profile);
        if (!launched) return launched.error();
        devtools::PipeStream to_browser(io, launched->to_browser.release());
        devtools::PipeStream from_browser(io, launched->from_browser.release());
        return devtools::LaunchedBrowser{
            std::make_unique<EdgeBrowserProcess>(io, std::move(launched->process), launched->process_id),
            std::move(to_browser), std::move(from_browser)};
    };
}

}  // namespace
}  // namespace glow::edge

namespace glow::shell {

Result<std::unique_ptr<Engine>> make_engine(const config::Config& config, EngineHooks hooks) {
    return devtools::make_devtools_engine(config, std::move(hooks), edge::edge_launcher());
}

}  // namespace glow::shell
