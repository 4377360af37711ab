#include "commands/commands.hpp"
#include "core/tool_output.hpp"
#include "platform/process_runner.hpp"
#include "platform/status_lines.hpp"

namespace glow::commands {

asio::awaitable<Result<std::string>> get_device_id(Context /*context*/) {
    std::vector<std::string> args{"csproduct", "get", "uuid"};
    auto run = co_await platform::run_tool("wmic", std::move(args));
    if (!run) {
        // The command has no failure text of its own: the fault goes to standard error, and the
        // page gets the same diagnostic rather than waiting for ever.
        std::string fault = "failed to execute process: " + run.error_text();
        platform::write_error_line(fault + "\n");
        co_return make_error(std::move(fault));
    }
    // Exit status and standard error are not looked at: whatever the second line holds counts.
    co_return device_id_from_output(run->out);
}

}  // namespace glow::commands
