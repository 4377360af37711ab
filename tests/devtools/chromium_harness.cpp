/*
 * Starts Chromium for tests in two ways: directly over a DevTools pipe with a full list of
 * switches, or through the engine factory with only the test switches added. Both work inside the
 * run's folder and turn a failed start into an exception, so callers have no result to check. The
 * other functions locate a run's profile, log and renderer processes, and wrap its pipe ends in a
 * protocol client.
 */
#include "chromium_harness.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "shell/engines_linux.hpp"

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

std::vector<std::string> test_switches(bool headless) {
    std::vector<std::string> arguments{
        "--disable-background-networking", "--disable-component-update", "--disable-quic",
        "--disable-gpu", "--use-mock-keychain",
    };
    if (geteuid() == 0) arguments.emplace_back("--no-sandbox");
    if (headless) arguments.emplace_back("--headless");
    return arguments;
}

std::unique_ptr<shell::Engine> shipped_chromium_engine(const ChromiumRun& run, const config::Config& config,
                                                       shell::EngineHooks hooks, bool headless,
                                                       const std::vector<std::string>& extra) {
    ::setenv("XDG_DATA_HOME", (run.dir / "data").c_str(), 1);
    // The data folder is set before the engine is made, so that the engine finds it in place. It
    // holds for the whole process: after a call for a second run, the variable names that run's
    // folder.
    auto arguments = test_switches(headless);
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    auto engine = shell::make_chromium_engine(config, std::move(hooks), std::move(arguments));
    if (!engine) throw std::runtime_error("cannot make the chromium engine: " + engine.error_text());
    return std::move(engine).value();
}

std::filesystem::path shipped_profile(const ChromiumRun& run) {
    return run.dir / "data" / std::string(config::builtin().identity.identifier) / "browser-profile";
}

std::filesystem::path shipped_browser_log(const ChromiumRun& run) {
    auto log = shipped_profile(run);
    // Appending with += adds no separator, which gives browser-profile.log beside the profile
    // folder; / would name a file inside it.
    log += ".log";
    return log;
}

std::unique_ptr<ChromiumRun> start_chromium(bool headless, const std::vector<std::string>& extra) {
    // The run is made first because its folder holds both the profile and the log that the launch
    // needs.
    auto run = std::make_unique<ChromiumRun>();
    auto arguments = chromium_arguments(run->dir / "profile", headless);
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    auto browser = devtools::PipeBrowser::launch(kChromium, arguments, run->log());
    if (!browser) throw std::runtime_error("cannot start chromium: " + browser.error_text());
    run->browser = std::move(browser).value();
    return run;
}

std::vector<pid_t> renderer_pids(const std::filesystem::path& profile) {
    std::vector<pid_t> pids;
    // With an error code, a /proc that cannot be opened gives an empty range, and so an empty
    // list, instead of an exception.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const auto name = entry.path().filename().string();
        // Process folders in /proc have names made of digits alone. The check also ensures that
        // std::stol below gets a number.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        // The arguments are separated by zero bytes, so the file is read whole as bytes rather
        // than by line. A process that ended meanwhile yields an empty string, which matches
        // nothing.
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        const std::string command_line((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
        std::string state;
        std::ifstream stat(entry.path() / "stat");
        std::getline(stat, state);
        // The state letter follows the process name, which stands in parentheses and may contain
        // some itself, so the last ") " is the one to look for. In "12 (a) b) Z 1" the letter is
        // two characters after it. Z marks a process that has ended but was not yet reaped, and it
        // does not count as running.
        const auto after_name = state.rfind(") ");
        if (after_name != std::string::npos && state.compare(after_name + 2, 1, "Z") == 0) continue;
        if (command_line.find("--type=renderer") != std::string::npos &&
            command_line.find("--user-data-dir=" + profile.string()) != std::string::npos) {
            pids.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return pids;
}

std::shared_ptr<devtools::Client> connect(asio::io_context& io, ChromiumRun& run) {
    // Both pipe ends are taken out of the run and handed to the streams, so a run can be connected
    // once.
    return devtools::Client::create(io.get_executor(),
                                    devtools::PipeStream(io, run.browser.take_to_browser().release()),
                                    devtools::PipeStream(io, run.browser.take_from_browser().release()));
}

}  // namespace glow::test
