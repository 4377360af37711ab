// The engine of the whole-player test variant (glowmere-player-chromium): the shipped start-up,
// bridge, setup step and DevTools engine, with Debian's chromium started the way the Windows engine
// starts Edge (a claimed profile, the kiosk switches, the pipe) instead of WebKitGTK. Only this
// test executable contains it; the shipped player is unchanged. What a test browser needs besides
// comes from the environment:
//   GLOWMERE_TEST_BROWSER_ARGS  a JSON array of further switches (the test server's certificate,
//                               host resolver rules that put the player address on loopback, a
//                               DevTools port for the test to read the targets)
//   GLOWMERE_TEST_LOCAL_SCRIPT  script run in the start page (top frame, local origin) once loaded
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "shell/devtools/devtools_engine.hpp"

namespace glow::shell {
namespace {

const char* env(const char* name) {
    const char* value = std::getenv(name);
    return (value != nullptr && *value != '\0') ? value : nullptr;
}

std::filesystem::path data_home() {
    if (const char* xdg = env("XDG_DATA_HOME")) return xdg;
    const char* home = env("HOME");
    return std::filesystem::path(home != nullptr ? home : "/tmp") / ".local/share";
}

std::vector<std::string> test_browser_arguments() {
    std::vector<std::string> arguments{
        "--disable-gpu",
        "--disable-background-networking",
        "--disable-component-update",
        "--password-store=basic",
        "--use-mock-keychain",
    };
    if (geteuid() == 0) arguments.emplace_back("--no-sandbox");  // Chromium refuses root otherwise
    if (const char* extra = env("GLOWMERE_TEST_BROWSER_ARGS")) {
        const auto list = nlohmann::json::parse(extra, nullptr, false);
        if (list.is_array()) {
            for (const auto& item : list) {
                if (item.is_string()) arguments.push_back(item.get<std::string>());
            }
        }
    }
    return arguments;
}

}  // namespace

Result<std::unique_ptr<Engine>> make_engine(const config::Config& config, EngineHooks hooks) {
    if (const char* script = env("GLOWMERE_TEST_LOCAL_SCRIPT")) {
        hooks.init_script += "\n;if (window.top === window && location.origin === '" +
                             std::string(devtools::kLocalOrigin) +
                             "') window.addEventListener('load', () => { " + script + "\n});\n";
    }
    const auto base = data_home() / std::string(config.identity.identifier);
    return devtools::make_devtools_engine(
        config, std::move(hooks),
        devtools::kiosk_browser_launcher("/usr/bin/chromium", base, test_browser_arguments(),
                                         base / ("browser-" + std::to_string(getpid()) + ".log")));
}

}  // namespace glow::shell
