#include "platform/stop_requests.hpp"

#include <windows.h>

#include <future>
#include <string>
#include <thread>
#include <utility>

#include "platform/win32/handle.hpp"

namespace glow::platform {
namespace {

constexpr UINT kEndWatch = WM_APP + 1;
// Windows ends the process once the session-end message is answered; the shell's clean-up gets
// this long before the answer goes anyway.
constexpr DWORD kSessionEndGraceMs = 5000;
constexpr const wchar_t* kClassName = L"GlowmerePlayerStopRequests";

}  // namespace

struct StopRequests::State {
    std::function<void(const std::string& what)> on_request;
    win32::Handle ended{CreateEventW(nullptr, TRUE, FALSE, nullptr)};  // manual reset
    HWND window = nullptr;
    std::thread watcher;

    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        auto* state = reinterpret_cast<State*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        switch (message) {
            case WM_CLOSE:  // taskkill without /F, or any polite close request: not destroyed here
                if (state != nullptr) state->on_request("WM_CLOSE");
                return 0;
            case WM_QUERYENDSESSION:
                return TRUE;
            case WM_ENDSESSION:
                if (wparam != FALSE && state != nullptr) {
                    state->on_request("WM_ENDSESSION");
                    WaitForSingleObject(state->ended.get(), kSessionEndGraceMs);
                }
                return 0;
            case kEndWatch:
                DestroyWindow(window);
                return 0;
            case WM_DESTROY:
                PostQuitMessage(0);
                return 0;
            default:
                return DefWindowProcW(window, message, wparam, lparam);
        }
    }

    // A hidden top-level window: only top-level windows hear of the session's end, and taskkill
    // sends its close request to them. The shell's browser windows belong to another process.
    void watch(std::promise<HWND>& created) {
        const HINSTANCE module = GetModuleHandleW(nullptr);
        WNDCLASSEXW klass{};
        klass.cbSize = sizeof klass;
        klass.lpfnWndProc = &State::procedure;
        klass.hInstance = module;
        klass.lpszClassName = kClassName;
        RegisterClassExW(&klass);  // already registered by an earlier watcher: fine
        HWND made = CreateWindowExW(WS_EX_TOOLWINDOW, kClassName, L"Glowmere Player", WS_POPUP, 0, 0, 0, 0,
                                    nullptr, nullptr, module, nullptr);
        if (made != nullptr) SetWindowLongPtrW(made, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        created.set_value(made);
        if (made == nullptr) return;
        MSG message{};
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
};

StopRequests::StopRequests(std::function<void(const std::string& what)> on_request)
    : state_(std::make_unique<State>()) {
    state_->on_request = std::move(on_request);
    std::promise<HWND> created;
    auto window = created.get_future();
    state_->watcher = std::thread([state = state_.get(), &created] { state->watch(created); });
    state_->window = window.get();
    if (state_->window == nullptr) state_->watcher.join();  // nothing to watch with
}

StopRequests::~StopRequests() {
    if (!state_->watcher.joinable()) return;
    SetEvent(state_->ended.get());  // lets a session-end answer go
    PostMessageW(state_->window, kEndWatch, 0, 0);
    state_->watcher.join();
}

}  // namespace glow::platform
