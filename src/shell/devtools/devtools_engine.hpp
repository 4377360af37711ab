#pragma once

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/devtools/pipe_stream.hpp"
#include "shell/engine.hpp"

// The shell's engine as a browser in a process of its own, driven over its DevTools pipe. The
// platform part starts the browser and watches its process and window; the rest is portable.
namespace glow::devtools {

// One started browser process.
class BrowserProcess {
public:
    virtual ~BrowserProcess() = default;
    BrowserProcess() = default;
    BrowserProcess(const BrowserProcess&) = delete;
    BrowserProcess& operator=(const BrowserProcess&) = delete;

    // Completes when the process has ended, with its exit code (Linux: 128 + signal when killed).
    virtual asio::awaitable<long> wait_exit(asio::any_io_executor executor) = 0;
    // Ends the process at once (after a polite close has failed).
    virtual void kill() = 0;
    // Ends one of the browser's own processes (a hung renderer) by the id the browser reported.
    virtual void end_child_process(long pid) = 0;
    // Called about twice a second while the browser runs: keeps its window as configured, as far
    // as the platform allows from outside the browser.
    virtual void tend_window(const config::Window& /*window*/) {}
    // Asked when the engine is about to end with a failure: the platform's better account of it
    // where it has one (the browser's own reason for refusing to start, say).
    virtual std::optional<std::string> account_for_failure() { return std::nullopt; }
};

struct LaunchedBrowser {
    std::unique_ptr<BrowserProcess> process;
    PipeStream to_browser;
    PipeStream from_browser;
};

using BrowserLauncher = std::function<Result<LaunchedBrowser>(asio::io_context& io)>;

// The serialised local origin under which the embedded page is served: plain http, the same on
// every run, resolved by nothing but the shell's own interception.
inline constexpr std::string_view kLocalOrigin = "http://glowmere.localhost";

// The engine over a browser from `launcher`. `run()` ends with success when the browser ends on
// its own with exit code 0 (the user closed its window) or after quit(); with a failure naming the
// cause when the browser dies abnormally or cannot be driven.
std::unique_ptr<shell::Engine> make_devtools_engine(const config::Config& config, shell::EngineHooks hooks,
                                                    BrowserLauncher launcher);

}  // namespace glow::devtools

#ifndef _WIN32
#include <filesystem>
#include <vector>

namespace glow::devtools {

// Linux (tests): a Chromium-family browser started as `program arguments...` with the pipe on fds
// 3 and 4 (`--remote-debugging-pipe` must be among the arguments); its output goes to `log_file`.
BrowserLauncher pipe_browser_launcher(std::filesystem::path program, std::vector<std::string> arguments,
                                      std::filesystem::path log_file);

// Linux: the browser as the Windows engine starts Edge, on the Chromium-family program that
// `find_program` names at each launch: a profile claimed under `profile_base` (profile_claim.hpp),
// the kiosk switches, then `extra_arguments`, the pipe on fds 3 and 4. Its output goes to the file
// beside the profile folder named like it with ".log" (the previous run's as ".log.1").
BrowserLauncher kiosk_browser_launcher(std::function<Result<std::filesystem::path>()> find_program,
                                       std::filesystem::path profile_base,
                                       std::vector<std::string> extra_arguments);

}  // namespace glow::devtools
#endif
