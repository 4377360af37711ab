// take_screenshot on a real (virtual) display: a window with a known pattern is put on screen,
// captured, and the decoded PNG compared pixel by pixel. Runs under Xvfb natively and, for the
// GDI path, under Wine on the same kind of display.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "commands/commands.hpp"
#include "platform/screen_capture.hpp"
#include "png_decode.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <xcb/xcb.h>
#endif

namespace glow {
namespace {

constexpr int window_x = 40, window_y = 30, window_width = 320, window_height = 200;

// Colour of the pattern at window pixel (x, y): every row and column differs, so an offset, a
// swapped channel or a flipped image all show.
std::array<std::uint8_t, 3> pattern(int x, int y) {
    return {static_cast<std::uint8_t>(x * 3 + y), static_cast<std::uint8_t>(y * 5 + 7),
            static_cast<std::uint8_t>((x / 16 + y / 16) % 2 == 0 ? 30 : 220)};
}

#ifdef _WIN32
// A top-most borderless window painted with the pattern.
class PatternWindow {
public:
    PatternWindow() {
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = &PatternWindow::procedure;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = L"GlowmerePatternWindow";
        RegisterClassW(&window_class);
        window_ = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"GlowmerePatternWindow", L"pattern",
                                  WS_POPUP, window_x, window_y, window_width, window_height, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
        ShowWindow(window_, SW_SHOWNOACTIVATE);
        UpdateWindow(window_);
        settle();
    }
    ~PatternWindow() { DestroyWindow(window_); }
    PatternWindow(const PatternWindow&) = delete;
    PatternWindow& operator=(const PatternWindow&) = delete;

private:
    static void paint(HDC dc) {
        std::vector<std::uint8_t> bgra(std::size_t{window_width} * window_height * 4);
        for (int y = 0; y < window_height; ++y) {
            for (int x = 0; x < window_width; ++x) {
                const auto c = pattern(x, y);
                std::uint8_t* p = &bgra[(std::size_t(y) * window_width + x) * 4];
                p[0] = c[2], p[1] = c[1], p[2] = c[0], p[3] = 0;
            }
        }
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = window_width;
        info.bmiHeader.biHeight = -window_height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        SetDIBitsToDevice(dc, 0, 0, window_width, window_height, 0, 0, 0, window_height, bgra.data(), &info,
                          DIB_RGB_COLORS);
    }
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
        if (message == WM_PAINT) {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(window, &ps);
            paint(dc);
            EndPaint(window, &ps);
            return 0;
        }
        if (message == WM_ERASEBKGND) return 1;
        return DefWindowProcW(window, message, w, l);
    }
    void settle() {
        // Let the window reach the display (Wine maps it on the X server asynchronously).
        for (int i = 0; i < 50; ++i) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    HWND window_ = nullptr;
};
#else
// An override-redirect X window (no window manager decoration or placement) with the pattern.
class PatternWindow {
public:
    PatternWindow() : connection_(xcb_connect(nullptr, nullptr)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        window_ = xcb_generate_id(connection_);
        const std::uint32_t values[] = {1};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, window_x, window_y,
                          window_width, window_height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(connection_, window_);
        const xcb_gcontext_t gc = xcb_generate_id(connection_);
        xcb_create_gc(connection_, gc, window_, 0, nullptr);
        std::vector<std::uint8_t> bgrx(std::size_t{window_width} * 4);
        // Drawn until the server has it on screen: a map can take a moment to become visible.
        for (int attempt = 0; attempt < 3; ++attempt) {
            for (int y = 0; y < window_height; ++y) {
                for (int x = 0; x < window_width; ++x) {
                    const auto c = pattern(x, y);
                    bgrx[std::size_t(x) * 4 + 0] = c[2], bgrx[std::size_t(x) * 4 + 1] = c[1];
                    bgrx[std::size_t(x) * 4 + 2] = c[0], bgrx[std::size_t(x) * 4 + 3] = 0;
                }
                xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc, window_width, 1, 0,
                              static_cast<std::int16_t>(y), 0, screen->root_depth,
                              static_cast<std::uint32_t>(bgrx.size()), bgrx.data());
            }
            free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_),
                                           nullptr));  // round trip
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~PatternWindow() { xcb_disconnect(connection_); }
    PatternWindow(const PatternWindow&) = delete;
    PatternWindow& operator=(const PatternWindow&) = delete;

private:
    xcb_connection_t* connection_;
    xcb_window_t window_ = 0;
};
#endif

Result<std::string> take_screenshot() {
    asio::thread_pool workers(2), blocking(1);
    auto future = asio::co_spawn(
        workers,
        [&]() -> asio::awaitable<std::optional<Result<std::string>>> {
            commands::Context context{blocking.get_executor()};
            co_return co_await commands::take_screenshot(context);
        },
        asio::use_future);
    return std::move(*future.get());
}

void expect_pattern_at(const test::DecodedPng& image, int left, int top) {
    int wrong = 0;
    for (int y = 0; y < window_height; ++y) {
        for (int x = 0; x < window_width; ++x) {
            const auto c = pattern(x, y);
            const std::uint8_t* p =
                &image.rgba[(std::size_t(top + y) * image.width + std::size_t(left + x)) * 4];
            if (p[0] != c[0] || p[1] != c[1] || p[2] != c[2] || p[3] != 255) ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0) << "of " << window_width * window_height << " pattern pixels";
}

// Pixels of a capture that differ from the pattern seen from (left, top) of the window onwards.
int pattern_mismatches(const platform::Capture& capture, int left, int top) {
    const auto rgba = capture.rgba();
    int wrong = 0;
    for (std::uint32_t y = 0; y < capture.height; ++y) {
        for (std::uint32_t x = 0; x < capture.width; ++x) {
            const auto c = pattern(static_cast<int>(x) + left, static_cast<int>(y) + top);
            const std::uint8_t* p = &rgba[(std::size_t(y) * capture.width + x) * 4];
            if (p[0] != c[0] || p[1] != c[1] || p[2] != c[2] || p[3] != 255) ++wrong;
        }
    }
    return wrong;
}

void expect_pattern_in(const platform::Capture& capture, int left, int top) {
    ASSERT_GE(capture.stride, std::size_t{capture.width} * 4);
    ASSERT_GE(capture.pixels.size(), capture.stride * (capture.height - 1) + capture.width * 4);
    EXPECT_EQ(pattern_mismatches(capture, left, top), 0)
        << "of " << capture.width * capture.height << " pixels";
}

TEST(Screenshot, FirstDisplayAsPngDataUrl) {
    PatternWindow window;
    auto displays = platform::list_displays();
    ASSERT_TRUE(displays.ok()) << displays.error_text();
    ASSERT_FALSE(displays->empty());
    const auto first = displays->front();

    auto url = take_screenshot();
    ASSERT_TRUE(url.ok()) << url.error_text();
    const std::string prefix = "data:image/png;base64,";
    ASSERT_EQ(url->compare(0, prefix.size(), prefix), 0);
    const std::string base64 = url->substr(prefix.size());
    EXPECT_EQ(base64.size() % 4, 0U);
    const auto bytes = test::decode_base64(base64);
    ASSERT_FALSE(bytes.empty());
    const auto image = test::decode_png(bytes);
    ASSERT_EQ(image.error, "");
    EXPECT_EQ(image.colour_type, 6);
    EXPECT_EQ(image.bit_depth, 8);
    EXPECT_EQ(image.width, first.width);
    EXPECT_EQ(image.height, first.height);
    ASSERT_LE(first.x, window_x);
    ASSERT_LE(first.y, window_y);
    expect_pattern_at(image, window_x - first.x, window_y - first.y);
}

TEST(Screenshot, CaptureOfAPartOfTheScreenStartsAtItsCorner) {
    PatternWindow window;
    // A display area that begins inside the pattern window, as a second monitor would.
    const platform::DisplayInfo area{window_x + 20, window_y + 10, 200, 120};
    auto capture = platform::capture_display(area);
    ASSERT_TRUE(capture.ok()) << capture.error_text();
    expect_pattern_in(*capture, 20, 10);
}

// Captures of different sizes one after the other, as when the display is reconfigured between
// calls: each call must get a buffer of its own size with the right pixels, never the rest of a
// kept buffer of the former size.
TEST(Screenshot, BufferFollowsTheDisplaySizeBetweenCalls) {
    PatternWindow window;
    struct Step {
        platform::DisplayInfo area;
        int left, top;  // where the area starts inside the pattern window
    };
    const Step steps[] = {
        {{window_x, window_y, window_width, window_height}, 0, 0},
        {{window_x + 20, window_y + 10, 200, 120}, 20, 10},
        {{window_x + 20, window_y + 10, 200, 120}, 20, 10},  // same size again: the kept buffer
        {{window_x + 1, window_y + 3, 300, 190}, 1, 3},      // larger than the one kept
        {{window_x, window_y, window_width, window_height}, 0, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::to_string(step.area.width) + "x" + std::to_string(step.area.height));
        auto capture = platform::capture_display(step.area);
        ASSERT_TRUE(capture.ok()) << capture.error_text();
        expect_pattern_in(*capture, step.left, step.top);
    }
}

// The buffer is kept from one call to the next (that is where the speed comes from), but one
// still in use is never handed to another call: the earlier capture keeps its pixels while a
// later one is written.
TEST(Screenshot, KeptBufferIsNeverSharedWhileInUse) {
    const platform::DisplayInfo area{window_x, window_y, window_width, window_height};
    const std::uint8_t* kept = nullptr;
    {
        PatternWindow window;
        auto first = platform::capture_display(area);
        ASSERT_TRUE(first.ok()) << first.error_text();
        kept = first->pixels.data();
    }
    // Once the window is gone (the server may take a moment), what lies there is not the pattern.
    Result<platform::Capture> held = make_error("not captured");
    for (int attempt = 0; attempt < 200; ++attempt) {
        held = platform::capture_display(area);
        ASSERT_TRUE(held.ok()) << held.error_text();
        if (pattern_mismatches(*held, 0, 0) > window_width * window_height / 2) break;
        held = make_error("the pattern stayed on screen");
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(held.ok()) << held.error_text();
    EXPECT_EQ(held->pixels.data(), kept) << "a buffer of the same size was not reused";
    const auto before = held->rgba();
    {
        PatternWindow window;
        auto overlapping = platform::capture_display(area);
        ASSERT_TRUE(overlapping.ok()) << overlapping.error_text();
        EXPECT_NE(overlapping->pixels.data(), held->pixels.data());
        expect_pattern_in(*overlapping, 0, 0);
    }
    EXPECT_TRUE(held->rgba() == before) << "the held capture was overwritten by a later call";
}

// Whole take_screenshot calls on several threads at once: each result is a full, correct image.
TEST(Screenshot, OverlappingCallsEachGetTheirOwnImage) {
    PatternWindow window;
    const auto first = platform::list_displays().value().front();
    constexpr int callers = 4;
    std::vector<Result<std::string>> urls(callers, make_error("not run"));
    asio::thread_pool workers(2), blocking(1);
    std::vector<std::future<std::optional<Result<std::string>>>> futures;
    for (int i = 0; i < callers; ++i) {
        futures.push_back(asio::co_spawn(
            workers,
            [&]() -> asio::awaitable<std::optional<Result<std::string>>> {
                commands::Context context{blocking.get_executor()};
                co_return co_await commands::take_screenshot(context);
            },
            asio::use_future));
    }
    for (auto& future : futures) {
        auto url = std::move(*future.get());
        ASSERT_TRUE(url.ok()) << url.error_text();
        const auto image = test::decode_png(test::decode_base64(url->substr(url->find(',') + 1)));
        ASSERT_EQ(image.error, "");
        ASSERT_EQ(image.width, first.width);
        ASSERT_EQ(image.height, first.height);
        expect_pattern_at(image, window_x - first.x, window_y - first.y);
    }
}

}  // namespace
}  // namespace glow
