#include <signal.h>

#include "shell/devtools/devtools_engine.hpp"
#include "shell/devtools/pipe_browser_linux.hpp"

namespace glow::devtools {
namespace {

class LinuxBrowserProcess final : public BrowserProcess {
public:
    explicit LinuxBrowserProcess(PipeBrowser browser) : browser_(std::move(browser)) {}
    asio::awaitable<long> wait_exit(asio::any_io_executor executor) override {
        co_return co_await browser_.wait(std::move(executor));
    }
    void kill() override { ::kill(-browser_.pid(), SIGKILL); }
    void end_child_process(long pid) override {
        if (pid > 0 && pid != browser_.pid()) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }

private:
    PipeBrowser browser_;
};

}  // namespace

BrowserLauncher pipe_browser_launcher(std::filesystem::path program, std::vector<std::string> arguments,
                                      std::filesystem::path log_file) {
    return [program = std::move(program), arguments = std::move(arguments),
            log_file = std::move(log_file)](asio::io_context& io) -> Result<LaunchedBrowser> {
        auto browser = PipeBrowser::launch(program, arguments, log_file);
        if (!browser) return browser.error();
        PipeStream to_browser(io, browser->take_to_browser().release());
        PipeStream from_browser(io, browser->take_from_browser().release());
        return LaunchedBrowser{std::make_unique<LinuxBrowserProcess>(std::move(browser).value()),
                               std::move(to_browser), std::move(from_browser)};
    };
}

}  // namespace glow::devtools
