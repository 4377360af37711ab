// The Chromium engine of the Linux shell: the DevTools engine that drives Edge on Windows, on
// Debian's chromium. Everything above the engine interface (bridge, setup step, supervisor, daily
// restart, screenshot) is the shell's and the same for both Linux engines.
#include <unistd.h>

#include <cstdlib>

#include "platform/linux/x11_session.hpp"
#include "platform/user_folders.hpp"
#include "shell/devtools/devtools_engine.hpp"
#include "shell/engines_linux.hpp"

namespace glow::shell {
namespace {

constexpr const char* kBrowser = "chromium";
// The search path a process without PATH gets from the C library.
constexpr const char* kDefaultPath = "/bin:/usr/bin";

// What the Linux browser needs besides the kiosk switches: no keyring. Chromium otherwise asks the
// desktop's keyring for a key to its saved passwords, and a locked keyring puts an unlock dialog
// over the player.
std::vector<std::string> linux_switches() {
    return {"--password-store=basic"};
}

// The devtools engine with the display kept awake while it runs, and the display's end taken as the
// session's end, as the WebKitGTK engine does. The suspension of the screen saver lasts as long as
// the connection that asked for it, so it is a connection of its own (and ends with the shell,
// however it ends).
class ChromiumEngine final : public Engine {
public:
    explicit ChromiumEngine(std::unique_ptr<Engine> engine) : engine_(std::move(engine)) {}
    [[nodiscard]] std::string local_origin() const override { return engine_->local_origin(); }
    Status create_window(const config::Window& window) override { return engine_->create_window(window); }
    Status run() override {
        platform::end_when_x11_display_closes();
        const platform::X11Connection connection;
        const platform::DisplayAwake display_awake(connection.get());
        return engine_->run();
    }
    void quit() override { engine_->quit(); }

private:
    std::unique_ptr<Engine> engine_;
};

}  // namespace

Result<std::filesystem::path> find_on_path(const std::string& name, const std::string& search_path) {
    std::size_t begin = 0;
    while (begin <= search_path.size()) {
        auto end = search_path.find(':', begin);
        if (end == std::string::npos) end = search_path.size();
        const std::string folder = search_path.substr(begin, end - begin);
        const auto candidate =
            (folder.empty() ? std::filesystem::path(".") : std::filesystem::path(folder)) / name;
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        begin = end + 1;
    }
    return make_error("no " + name + " in any folder of PATH (" + search_path + ")");
}

Result<std::unique_ptr<Engine>> make_chromium_engine(const config::Config& config, EngineHooks hooks,
                                                     std::vector<std::string> extra_arguments) {
    auto find_browser = []() -> Result<std::filesystem::path> {
        const char* path = std::getenv("PATH");
        auto found = find_on_path(kBrowser, path != nullptr ? path : kDefaultPath);
        if (!found) {
            return make_error("Chromium is not installed: " + found.error_text() +
                              "; install the chromium package or choose the webkit engine");
        }
        return found;
    };
    auto arguments = linux_switches();
    arguments.insert(arguments.end(), extra_arguments.begin(), extra_arguments.end());
    const auto base =
        platform::user_folder_or_temp(platform::UserFolder::data) / std::string(config.identity.identifier);
    auto engine = devtools::make_devtools_engine(
        config, std::move(hooks), devtools::kiosk_browser_launcher(find_browser, base, std::move(arguments)));
    return std::unique_ptr<Engine>(std::make_unique<ChromiumEngine>(std::move(engine)));
}

}  // namespace glow::shell
