#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/devtools/client.hpp"
#include "shell/devtools/pipe_browser_linux.hpp"
#include "support/temp_dir.hpp"

namespace glow::test {

inline const std::filesystem::path kChromium = "/usr/bin/chromium";

// The switches every test browser gets: a throw-away profile, nothing that talks to the network
// on its own, and the DevTools pipe.
std::vector<std::string> chromium_arguments(const std::filesystem::path& profile, bool headless);

// A running test browser with its profile folder and log; the browser dies with it.
struct ChromiumRun {
    TempDir dir{"glowmere-chromium"};
    devtools::PipeBrowser browser;
    std::filesystem::path log() const { return dir / "browser.log"; }
};

std::unique_ptr<ChromiumRun> start_chromium(bool headless, const std::vector<std::string>& extra = {});

// A protocol client on the run's pipe.
std::shared_ptr<devtools::Client> connect(asio::io_context& io, ChromiumRun& run);

// Runs `io` until the coroutine has finished and gives its value (rethrows its exception).
template <class T>
T run_until(asio::io_context& io, asio::awaitable<T> task) {
    std::optional<T> value;
    std::exception_ptr failure;
    bool done = false;
    // Our results have no empty state, which co_spawn's completion would need.
    auto store = [](asio::awaitable<T> inner, std::optional<T>& out) -> asio::awaitable<void> {
        out.emplace(co_await std::move(inner));
    };
    asio::co_spawn(io, store(std::move(task), value), [&](std::exception_ptr error) {
        failure = error;
        done = true;
    });
    while (!done && io.run_one() > 0) {
    }
    io.restart();
    if (failure) std::rethrow_exception(failure);
    if (!value) throw std::runtime_error("the event loop ran dry before the task finished");
    return std::move(*value);
}

}  // namespace glow::test
