#pragma once

#include <sys/types.h>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "run_until.hpp"
#include "shell/devtools/client.hpp"
#include "shell/devtools/pipe_browser_linux.hpp"
#include "shell/engine.hpp"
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

// The renderer processes of the browser whose profile is `profile` (from /proc: "--type=renderer"
// and the profile folder on their command line).
std::vector<pid_t> renderer_pids(const std::filesystem::path& profile);

// The switches a test browser needs besides what the shipped engine gives it: nothing that talks to
// the network on its own, no GPU, no sandbox as root (Chromium refuses root otherwise), headless
// where asked.
std::vector<std::string> test_switches(bool headless);

// The Linux player's chromium engine as it ships (shell::make_chromium_engine: the browser found on
// PATH, a claimed profile, the kiosk and Linux switches), with the run's folder as the user's data
// folder (XDG_DATA_HOME, set for this process) and `extra` after the test switches.
std::unique_ptr<shell::Engine> shipped_chromium_engine(const ChromiumRun& run, const config::Config& config,
                                                       shell::EngineHooks hooks, bool headless,
                                                       const std::vector<std::string>& extra = {});
// Where that engine keeps the run's main profile, and the browser's output beside it.
std::filesystem::path shipped_profile(const ChromiumRun& run);
std::filesystem::path shipped_browser_log(const ChromiumRun& run);

// A protocol client on the run's pipe.
std::shared_ptr<devtools::Client> connect(asio::io_context& io, ChromiumRun& run);

}  // namespace glow::test
