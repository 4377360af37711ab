#include "commands/linux/network_manager_task.hpp"

#include "platform/blocking.hpp"

namespace glow::commands::nm_task {

asio::awaitable<void> close(Context context, std::unique_ptr<platform::nm::Client>& client) {
    auto closing = platform::run_blocking(context.blocking, [owned = std::move(client)]() mutable {
        owned.reset();
        return true;
    });
    co_await std::move(closing);
}

}  // namespace glow::commands::nm_task
