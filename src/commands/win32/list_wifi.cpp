#include "commands/commands.hpp"
#include "core/tool_output.hpp"
#include "platform/process_runner.hpp"

namespace glow::commands {

asio::awaitable<Result<std::vector<WifiNetwork>>> list_wifi(Context /*context*/) {
    std::vector<std::string> args{"wlan", "show", "networks", "mode=bssid"};
    auto run = co_await platform::run_tool("netsh", std::move(args));
    if (!run) co_return make_error("Failed to execute command: " + run.error_text());
    // A listing without network blocks (no wireless interface, a tool error) is an empty list.
    co_return parse_wifi_listing(run->out);
}

}  // namespace glow::commands
