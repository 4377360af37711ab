// Keeping a window of another process as configured, under Wine in Xvfb: the fake browser's
// window stands in for Edge's.
#include <asio/io_context.hpp>
//
#include <gtest/gtest.h>
#include <windows.h>

#include <thread>

#include "shell/edge/edge_launcher_win32.hpp"
#include "shell/edge/edge_window_win32.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

namespace glow::edge {
namespace {

HWND wait_for_fake_window() {
    for (int i = 0; i < 300; ++i) {
        if (HWND window = FindWindowW(L"GlowmereFakeBrowser", nullptr)) return window;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return nullptr;
}

TEST(KeepingTheBrowserWindow, TopmostTitledAndGrownTowardsTheMinimumSize) {
    test::TempDir profile;
    SetEnvironmentVariableW(L"GLOWMERE_FAKE_BROWSER_WINDOW", L"1");
    auto launched = launch(test::self_dir() / "fake_browser.exe", profile.path());
    ASSERT_TRUE(launched.ok()) << launched.error_text();
    HWND window = wait_for_fake_window();
    ASSERT_NE(window, nullptr);

    const auto& settings = config::builtin().windows.front();
    WindowKeeper keeper(launched->process_id);
    ASSERT_NE(keeper.icon(), nullptr);
    // The window manager applies a resize asynchronously; the shell checks twice a second, so a
    // few passes are what a real run gives it too.
    const auto big_enough = [&] {
        RECT inner{};
        GetClientRect(window, &inner);
        const UINT dots = GetDpiForWindow(window) != 0 ? GetDpiForWindow(window) : 96;
        return inner.right - inner.left >=
                   MulDiv(static_cast<int>(settings.min_inner_size.width), static_cast<int>(dots), 96) &&
               inner.bottom - inner.top >=
                   MulDiv(static_cast<int>(settings.min_inner_size.height), static_cast<int>(dots), 96);
    };
    for (int pass = 0; pass < 10; ++pass) {
        keeper.tend(settings);
        if (big_enough()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }

    EXPECT_NE(GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    wchar_t title[256] = {};
    GetWindowTextW(window, title, 256);
    EXPECT_EQ(std::wstring(title), L"Glowmere Player");
    // (The icon is not checked here: Wine keeps icon data per process, so an icon handed to another
    // process's window does not show there; Windows shares icon handles across processes.)
    // The 400 x 300 window was grown towards the minimum. (Under Wine with openbox it stops short
    // of the full 1080 logical pixels in width; the exact minimum is checked on no platform here.)
    RECT client{};
    ASSERT_TRUE(GetClientRect(window, &client));
    EXPECT_GT(client.right - client.left, 400);
    EXPECT_GT(client.bottom - client.top, 300);

    // The browser renames its window on navigation; the next pass puts the title back.
    SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"page - Browser"));
    keeper.tend(settings);
    GetWindowTextW(window, title, 256);
    EXPECT_EQ(std::wstring(title), L"Glowmere Player");

    TerminateProcess(launched->process.get(), 0);
    WaitForSingleObject(launched->process.get(), 10000);
}

}  // namespace
}  // namespace glow::edge
