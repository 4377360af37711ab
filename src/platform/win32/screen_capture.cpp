#include "platform/screen_capture.hpp"

#include <windows.h>

#include <string>

#include "platform/win32/text.hpp"

namespace glow::platform {
namespace {

// The process declares no DPI awareness, so a scaled monitor would be reported (and captured) at
// its logical size. Making just this thread per-monitor aware for the duration of a call yields
// device pixels without changing how the window is drawn. The function exists from Windows 10
// 1607 on and is looked up at run time.
class PerMonitorDpiScope {
public:
    PerMonitorDpiScope() {
        HMODULE user32 = GetModuleHandleW(L"user32.dll");
        FARPROC proc = user32 != nullptr ? GetProcAddress(user32, "SetThreadDpiAwarenessContext") : nullptr;
        if (proc == nullptr) return;
        set_ = reinterpret_cast<SetContext>(reinterpret_cast<void (*)()>(proc));
        previous_ = set_(per_monitor_v2);
        if (previous_ == nullptr) previous_ = set_(per_monitor);
    }
    ~PerMonitorDpiScope() {
        if (set_ != nullptr && previous_ != nullptr) set_(previous_);
    }
    PerMonitorDpiScope(const PerMonitorDpiScope&) = delete;
    PerMonitorDpiScope& operator=(const PerMonitorDpiScope&) = delete;

private:
    using Context = HANDLE;  // DPI_AWARENESS_CONTEXT is an opaque handle
    using SetContext = Context(WINAPI*)(Context);
    // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 and DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE
    inline static const Context per_monitor_v2 = reinterpret_cast<Context>(static_cast<INT_PTR>(-4));
    inline static const Context per_monitor = reinterpret_cast<Context>(static_cast<INT_PTR>(-3));
    SetContext set_ = nullptr;
    Context previous_ = nullptr;
};

BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
    auto& displays = *reinterpret_cast<std::vector<DisplayInfo>*>(data);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(monitor, &info)) {
        const RECT& r = info.rcMonitor;
        displays.push_back({r.left, r.top, static_cast<std::uint32_t>(r.right - r.left),
                            static_cast<std::uint32_t>(r.bottom - r.top)});
    }
    return TRUE;
}

struct ScreenDc {
    HDC dc = GetDC(nullptr);
    ~ScreenDc() {
        if (dc != nullptr) ReleaseDC(nullptr, dc);
    }
};
struct MemoryDc {
    HDC dc;
    ~MemoryDc() {
        if (dc != nullptr) DeleteDC(dc);
    }
};
struct Bitmap {
    HBITMAP bitmap = nullptr;
    ~Bitmap() {
        if (bitmap != nullptr) DeleteObject(bitmap);
    }
};
struct Selection {
    HDC dc;
    HGDIOBJ previous;
    ~Selection() {
        if (previous != nullptr) SelectObject(dc, previous);
    }
};

}  // namespace

Result<std::vector<DisplayInfo>> list_displays() {
    PerMonitorDpiScope dpi;
    std::vector<DisplayInfo> displays;
    if (!EnumDisplayMonitors(nullptr, nullptr, collect_monitor, reinterpret_cast<LPARAM>(&displays))) {
        return make_error(win32::last_os_error_text());
    }
    return displays;
}

Result<Capture> capture_display(const DisplayInfo& display) {
    PerMonitorDpiScope dpi;
    if (display.width == 0 || display.height == 0 || display.width > 0x7FFFFFFF ||
        display.height > 0x7FFFFFFF) {
        return make_error("display has no area");
    }
    const int width = static_cast<int>(display.width);
    const int height = static_cast<int>(display.height);
    ScreenDc screen;
    if (screen.dc == nullptr) return make_error("GetDC failed");
    MemoryDc memory{CreateCompatibleDC(screen.dc)};
    if (memory.dc == nullptr) return make_error(win32::last_os_error_text());

    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    format.bmiHeader.biWidth = width;
    format.bmiHeader.biHeight = -height;  // top-down rows
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    Bitmap bitmap{CreateDIBSection(screen.dc, &format, DIB_RGB_COLORS, &bits, nullptr, 0)};
    if (bitmap.bitmap == nullptr || bits == nullptr) return make_error(win32::last_os_error_text());
    Selection selection{memory.dc, SelectObject(memory.dc, bitmap.bitmap)};
    if (!BitBlt(memory.dc, 0, 0, width, height, screen.dc, display.x, display.y, SRCCOPY | CAPTUREBLT)) {
        return make_error(win32::last_os_error_text());
    }
    GdiFlush();

    Capture capture;
    capture.width = display.width;
    capture.height = display.height;
    const std::size_t pixels = std::size_t{display.width} * display.height;
    capture.rgba.resize(pixels * 4);
    const auto* source = static_cast<const std::uint8_t*>(bits);
    std::uint8_t* out = capture.rgba.data();
    for (std::size_t i = 0; i < pixels; ++i) {  // B G R x
        out[4 * i + 0] = source[4 * i + 2];
        out[4 * i + 1] = source[4 * i + 1];
        out[4 * i + 2] = source[4 * i + 0];
        out[4 * i + 3] = 255;  // the screen is opaque; GDI leaves this byte undefined
    }
    return capture;
}

}  // namespace glow::platform
