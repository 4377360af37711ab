/*
 * Starts a Chromium-family browser on Linux and wraps it in the process object that the engine
 * waits on, tends and kills. Both launchers return a function that starts the browser, moves its
 * two pipe ends into asio streams and hands the rest to that object. The kiosk launcher first
 * claims a profile, builds the command line and keeps the previous log. The log links start and
 * end: the browser writes it, and a failure is explained from its beginning.
 */
#include <signal.h>

#include <fstream>
#include <iterator>
#include <optional>

#include "core/browser_refusal.hpp"

#include "shell/devtools/devtools_engine.hpp"
#include "shell/devtools/kiosk_switches.hpp"
#include "shell/devtools/pipe_browser_linux.hpp"
#include "shell/devtools/profile_claim.hpp"
#include "shell/devtools/window_keeper_linux.hpp"

namespace glow::devtools {
namespace {

// The browser's refusals come within a moment of its start: the head of its output holds them.
constexpr std::streamsize kRefusalReach = 64 * 1024;

// Reads at most the first 64 KiB and trims the string to what was read: a 300-byte log gives 300
// characters. A file that cannot be opened gives an empty string.
std::string head_of(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string text(static_cast<std::size_t>(kRefusalReach), '\0');
    in.read(text.data(), kRefusalReach);
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

class LinuxBrowserProcess final : public BrowserProcess {
public:
    // `keeper_` takes its pid from the member `browser_`, not from the moved-from parameter, so
    // `browser_` must stay declared before `keeper_`.
    LinuxBrowserProcess(PipeBrowser browser, std::filesystem::path log_file,
                        std::optional<ProfileClaim> profile = std::nullopt)
        : profile_(std::move(profile)),
          browser_(std::move(browser)),
          log_file_(std::move(log_file)),
          keeper_(browser_.pid()) {}
    asio::awaitable<long> wait_exit(asio::any_io_executor executor) override {
        const long code = co_await browser_.wait(std::move(executor));
        // A browser that ended because the display went is the session's end, not a crash: when
        // the display has gone this does not return.
        keeper_.confirm_display();
        co_return code;
    }
    // The display is checked here too, because a failure may be reported while the browser still
    // runs and wait_exit() has not completed. Without an explanation in the log, the engine keeps
    // its own message.
    std::optional<std::string> account_for_failure() override {
        keeper_.confirm_display();
        return browser_refusal::explain(head_of(log_file_));
    }
    // The negative pid addresses the whole process group, so helper processes in it end too. This
    // relies on the browser leading a group of its own.
    void kill() override { ::kill(-browser_.pid(), SIGKILL); }
    void end_child_process(long pid) override {
        // The pid comes from outside: 0 would signal the shell's own process group and a negative
        // one a group or more. The browser's main process is left to kill().
        if (pid > 0 && pid != browser_.pid()) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }

    void tend_window(const config::Window& window) override { keeper_.tend(window); }

private:
    std::optional<ProfileClaim> profile_;  // released last
    PipeBrowser browser_;
    std::filesystem::path log_file_;  // the browser's output
    WindowKeeper keeper_;
};

}  // namespace

BrowserLauncher pipe_browser_launcher(std::filesystem::path program, std::vector<std::string> arguments,
                                      std::filesystem::path log_file) {
    // The captured values are only read, so the launcher can be called again for another start.
    return [program = std::move(program), arguments = std::move(arguments),
            log_file = std::move(log_file)](asio::io_context& io) -> Result<LaunchedBrowser> {
        auto browser = PipeBrowser::launch(program, arguments, log_file);
        if (!browser) return browser.error();
        // The streams take over the descriptors before the browser object is moved into the
        // process object below.
        PipeStream to_browser(io, browser->take_to_browser().release());
        PipeStream from_browser(io, browser->take_from_browser().release());
        return LaunchedBrowser{std::make_unique<LinuxBrowserProcess>(std::move(browser).value(), log_file),
                               std::move(to_browser), std::move(from_browser)};
    };
}

}  // namespace glow::devtools

namespace glow::devtools {

BrowserLauncher kiosk_browser_launcher(std::function<Result<std::filesystem::path>()> find_program,
                                       std::filesystem::path profile_base,
                                       std::vector<std::string> extra_arguments) {
    return [find_program = std::move(find_program), profile_base = std::move(profile_base),
            extra_arguments = std::move(extra_arguments)](asio::io_context& io) -> Result<LaunchedBrowser> {
        // The program is looked up before a profile is claimed, so a missing browser leaves no
        // claim behind.
        auto program = find_program();
        if (!program) return program.error();
        auto profile = claim_profile(profile_base);
        if (!profile) return profile.error();
        // The extra arguments follow the kiosk switches, and Chromium lets the last of a repeated
        // switch count, so a caller can override one. The page is about:blank because the real
        // start address goes to the page driver.
        std::vector<std::string> arguments{"--remote-debugging-pipe",
                                           "--user-data-dir=" + profile->folder().string()};
        for (auto& kiosk : kiosk_switches()) arguments.push_back(std::move(kiosk));
        arguments.insert(arguments.end(), extra_arguments.begin(), extra_arguments.end());
        arguments.emplace_back("about:blank");
        // The browser's own output, beside its profile; the run before is kept once, so that what a
        // crashed browser said survives the start of the next one.
        std::filesystem::path log_file = profile->folder();
        // += extends the name instead of adding a path component: a folder named "p1" gives
        // "p1.log" and then "p1.log.1" beside it, not inside it.
        log_file += ".log";
        std::filesystem::path previous = log_file;
        previous += ".1";
        std::error_code ignored;
        // Replaces an older ".log.1". On the first run there is no log to rename, and that error
        // must not stop the launch.
        std::filesystem::rename(log_file, previous, ignored);
        auto browser = PipeBrowser::launch(*program, arguments, log_file);
        if (!browser) return browser.error();
        PipeStream to_browser(io, browser->take_to_browser().release());
        PipeStream from_browser(io, browser->take_from_browser().release());
        // The profile claim moves into the process object and lasts as long as it does. If the
        // launch fails above, the claim goes with the local variable instead.
        return LaunchedBrowser{
            std::make_unique<LinuxBrowserProcess>(std::move(browser).value(), std::move(log_file),
                                                  std::move(profile).value()),
            std::move(to_browser), std::move(from_browser)};
    };
}

}  // namespace glow::devtools
