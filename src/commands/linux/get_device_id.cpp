#include "commands/commands.hpp"
#include "core/uuid_text.hpp"
#include "platform/blocking.hpp"
#include "platform/machine_id.hpp"
#include "platform/status_lines.hpp"

namespace glow::commands {

asio::awaitable<Result<std::string>> get_device_id(Context context) {
    // The machine id is read from a file: the pool for blocking work. (An awaited operation is a
    // statement of its own: GCC 12 and lambda temporaries inside co_await.)
    auto reading =
        platform::run_blocking(context.blocking, [] { return platform::app_specific_machine_id(); });
    auto id = std::move(*co_await std::move(reading));
    if (!id) {
        // As when the Windows tool cannot run: the fault goes to standard error, and the page gets
        // the same diagnostic.
        std::string fault = "failed to read the machine id: " + id.error_text();
        platform::write_error_line(fault + "\n");
        co_return make_error(std::move(fault));
    }
    co_return uuid_text(*id);
}

}  // namespace glow::commands
