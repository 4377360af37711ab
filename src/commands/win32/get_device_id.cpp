#include <utility>

#include "commands/commands.hpp"
#include "core/text.hpp"
#include "core/tool_output.hpp"
#include "platform/blocking.hpp"
#include "platform/process_runner.hpp"
#include "platform/status_lines.hpp"
#include "platform/wmi.hpp"

namespace glow::commands {

asio::awaitable<Result<std::string>> get_device_id(Context context) {
    std::vector<std::string> args{"csproduct", "get", "uuid"};
    auto run = co_await platform::run_tool("wmic", std::move(args));
    // Exit status and standard error are not looked at: whatever the second line holds counts.
    if (run) co_return device_id_from_output(run->out);

    // Windows 11 24H2 and later ship without the tool. The value it printed comes from WMI, so a
    // screen keeps the identifier it had while the tool was there.
    std::string fault = "failed to execute process: " + run.error_text();
    auto query =
        platform::run_blocking(context.blocking, [] { return platform::computer_system_product_uuid(); });
    auto uuid = std::move(*co_await std::move(query));
    if (uuid) {
        platform::write_output_line(
            "Device id read from WMI (Win32_ComputerSystemProduct.UUID), since wmic "
            "cannot be started: " +
            run.error_text() + "\n");
        // As the tool's output is read: the text between white space.
        const std::string decoded = text::decode_utf8_lossy(*uuid);
        co_return std::string(text::trim(decoded));
    }
    // Neither source answers: the command has no failure text of its own, so the fault goes to
    // standard error, and the page gets the same diagnostic rather than waiting for ever.
    platform::write_error_line(fault + "\n");
    platform::write_error_line("Failed to read the device id from WMI: " + uuid.error_text() + "\n");
    co_return make_error(std::move(fault));
}

}  // namespace glow::commands
