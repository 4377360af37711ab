// The Windows engine: the installed Microsoft Edge, started as a kiosk on a private DevTools pipe
// and driven like any other browser of the DevTools engine; its window is tended from outside
// (edge_window_win32.hpp).
#include <winsock2.h>
//
#include <windows.h>

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/windows/object_handle.hpp>
#include <vector>

#include "core/config.hpp"
#include "core/start_line.hpp"
#include "platform/status_lines.hpp"
#include "platform/win32/text.hpp"
#include "shell/devtools/devtools_engine.hpp"
#include "shell/devtools/profile_claim.hpp"
#include "shell/edge/edge_launcher_win32.hpp"
#include "shell/edge/edge_window_win32.hpp"

namespace glow::edge {
namespace {

// Owns what must last as long as the browser is driven: its profile claim, its process handle and
// the keeper of its windows.
class EdgeBrowserProcess final : public devtools::BrowserProcess {
public:
    EdgeBrowserProcess(asio::io_context& io, win32::Handle process, DWORD process_id,
                       devtools::ProfileClaim profile)
        : profile_(std::move(profile)), process_(io, process.release()), keeper_(process_id) {}

    // Suspends until the process handle is signalled, without blocking the loop. The result is the
    // exit code, or -1 if it cannot be read; codes above the range of long turn negative, so
    // 0xC0000005 arrives as -1073741819.
    asio::awaitable<long> wait_exit(asio::any_io_executor /*executor*/) override {
        asio::error_code ignored;
        co_await process_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        DWORD code = 0;
        if (!GetExitCodeProcess(process_.native_handle(), &code)) co_return -1;
        co_return static_cast<long>(code);
    }

    // Does not wait for the end; wait_exit reports it, with exit code 1.
    void kill() override { TerminateProcess(process_.native_handle(), 1); }

    // Refuses the browser's main process, which only kill may end. A pid that can no longer be
    // opened is passed over silently.
    void end_child_process(long pid) override {
        if (pid <= 0 || static_cast<DWORD>(pid) == GetProcessId(process_.native_handle())) return;
        win32::Handle child(OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid)));
        if (child) TerminateProcess(child.get(), 1);
    }

    void tend_window(const config::Window& window) override { keeper_.tend(window); }

private:
    // Held while the engine drives this browser, released last: the shell's end frees it.
    devtools::ProfileClaim profile_;
    // Took the handle over through release() and closes it; closing it does not end the browser.
    asio::windows::object_handle process_;
    WindowKeeper keeper_;
};

devtools::BrowserLauncher edge_launcher() {
    return [](asio::io_context& io) -> Result<devtools::LaunchedBrowser> {
        auto program = find_edge();
        if (!program) return program.error();
        if (auto allowed = edge_policies_allow_the_pipe(); !allowed) return allowed.error();
        auto base = profile_base();
        if (!base) return base.error();
        auto profile = devtools::claim_profile(*base);
        if (!profile) return profile.error();
        auto launched = launch(*program, profile->folder());
        if (!launched) return launched.error();
        devtools::PipeStream to_browser(io, launched->to_browser.release());
        devtools::PipeStream from_browser(io, launched->from_browser.release());
        return devtools::LaunchedBrowser{
            std::make_unique<EdgeBrowserProcess>(io, std::move(launched->process), launched->process_id,
                                                 std::move(profile).value()),
            std::move(to_browser), std::move(from_browser)};
    };
}

}  // namespace
}  // namespace glow::edge

namespace glow::shell {

Result<std::unique_ptr<Engine>> make_engine(const config::Config& config, EngineHooks hooks) {
    platform::write_output_line(start_line::text(config.identity, "edge", start_line::kBrowserRenders));
    return devtools::make_devtools_engine(config, std::move(hooks), edge::edge_launcher());
}

}  // namespace glow::shell
