#include "platform/screen_capture.hpp"

#include <windows.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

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
    ScreenDc() = default;
    ScreenDc(const ScreenDc&) = delete;
    ScreenDc& operator=(const ScreenDc&) = delete;
};

// A memory DC with a top-down 32-bit DIB section selected into it: BitBlt writes the screen
// straight into memory we can read. Kept between calls (creating the section and touching its
// fresh pages is most of a capture's cost); one capture uses it at a time.
class Surface {
public:
    static Result<std::unique_ptr<Surface>> make(HDC screen, int width, int height) {
        auto surface = std::unique_ptr<Surface>(new Surface(width, height));
        surface->dc_ = CreateCompatibleDC(screen);
        if (surface->dc_ == nullptr) return make_error(win32::last_os_error_text());
        BITMAPINFO format{};
        format.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        format.bmiHeader.biWidth = width;
        format.bmiHeader.biHeight = -height;  // top-down rows
        format.bmiHeader.biPlanes = 1;
        format.bmiHeader.biBitCount = 32;
        format.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        surface->bitmap_ = CreateDIBSection(screen, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (surface->bitmap_ == nullptr || bits == nullptr) return make_error(win32::last_os_error_text());
        surface->bits_ = static_cast<const std::uint8_t*>(bits);
        surface->previous_ = SelectObject(surface->dc_, surface->bitmap_);
        return surface;
    }
    ~Surface() {
        if (previous_ != nullptr) SelectObject(dc_, previous_);
        if (bitmap_ != nullptr) DeleteObject(bitmap_);
        if (dc_ != nullptr) DeleteDC(dc_);
    }
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    [[nodiscard]] HDC dc() const { return dc_; }
    [[nodiscard]] int width() const { return width_; }
    [[nodiscard]] int height() const { return height_; }
    [[nodiscard]] const std::uint8_t* bits() const { return bits_; }

private:
    Surface(int width, int height) : width_(width), height_(height) {}
    int width_;
    int height_;
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ previous_ = nullptr;
    const std::uint8_t* bits_ = nullptr;
};

// The surfaces not lent out. The DIB's format is fixed (32-bit BGRX) whatever the screen's, so
// only a change of the display's size makes a new one; overlapping calls get one each.
class Surfaces {
public:
    Result<std::unique_ptr<Surface>> take(HDC screen, int width, int height) {
        {
            std::vector<std::unique_ptr<Surface>> dropped;
            std::lock_guard lock(mutex_);
            wanted_ = {width, height};
            for (auto& surface : idle_) {
                if (surface->width() == width && surface->height() == height) {
                    std::swap(surface, idle_.back());
                    auto found = std::move(idle_.back());
                    idle_.pop_back();
                    return found;
                }
            }
            dropped.swap(idle_);  // the display's size changed: none of them fits any more
        }
        return Surface::make(screen, width, height);
    }

    void give_back(std::unique_ptr<Surface> surface) {
        std::lock_guard lock(mutex_);
        if (std::pair(surface->width(), surface->height()) == wanted_ && idle_.size() < max_idle) {
            idle_.push_back(std::move(surface));
        }
    }  // a surface not kept is deleted here, after the lock is released

private:
    static constexpr std::size_t max_idle = 2;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Surface>> idle_;
    std::pair<int, int> wanted_{0, 0};
};

Surfaces& surfaces() {
    static auto* kept = new Surfaces;  // never destroyed: captures may still be returned at exit
    return *kept;
}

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
    auto taken = surfaces().take(screen.dc, width, height);
    if (!taken) return taken.error();
    std::unique_ptr<Surface> surface = std::move(taken.value());
    if (!BitBlt(surface->dc(), 0, 0, width, height, screen.dc, display.x, display.y, SRCCOPY | CAPTUREBLT)) {
        const std::string error = win32::last_os_error_text();
        surfaces().give_back(std::move(surface));
        return make_error(error);
    }
    GdiFlush();

    Capture capture;
    capture.width = display.width;
    capture.height = display.height;
    capture.stride = std::size_t{display.width} * 4;
    // B G R x words; GDI leaves the fourth byte undefined and the screen is opaque.
    capture.layout = png::PixelLayout{16, 8, 0, -1};
    capture.pixels = {surface->bits(), capture.stride * display.height};
    capture.buffer = std::shared_ptr<const void>(surface.release(), [](const void* lent) {
        surfaces().give_back(std::unique_ptr<Surface>(static_cast<Surface*>(const_cast<void*>(lent))));
    });
    return capture;
}

}  // namespace glow::platform
