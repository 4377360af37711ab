#include "chromium_harness.hpp"

#include <unistd.h>

#include <stdexcept>

namespace glow::test {

std::vector<std::string> chromium_arguments(const std::filesystem::path& profile, bool headless) {
    std::vector<std::string> arguments{
        "--remote-debugging-pipe",
        "--user-data-dir=" + profile.string(),
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--disable-quic",
        "--disable-extensions",
        "--disable-gpu",
        "--password-store=basic",
        "--use-mock-keychain",
    };
    if (geteuid() == 0) arguments.emplace_back("--no-sandbox");  // Chromium refuses root otherwise
    if (headless) arguments.emplace_back("--headless");
    return arguments;
}

std::unique_ptr<ChromiumRun> start_chromium(bool headless, const std::vector<std::string>& extra) {
    auto run = std::make_unique<ChromiumRun>();
    auto arguments = chromium_arguments(run->dir / "profile", headless);
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    auto browser = devtools::PipeBrowser::launch(kChromium, arguments, run->log());
    if (!browser) throw std::runtime_error("cannot start chromium: " + browser.error_text());
    run->browser = std::move(browser).value();
    return run;
}

std::shared_ptr<devtools::Client> connect(asio::io_context& io, ChromiumRun& run) {
    return devtools::Client::create(io.get_executor(),
                                    devtools::PipeStream(io, run.browser.take_to_browser().release()),
                                    devtools::PipeStream(io, run.browser.take_from_browser().release()));
}

}  // namespace glow::test
