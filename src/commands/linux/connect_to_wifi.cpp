#include <chrono>
#include <memory>

#include "commands/commands.hpp"
#include "commands/linux/network_manager_task.hpp"
#include "platform/blocking.hpp"
#include "platform/network_manager.hpp"

namespace glow::commands {
namespace {

using namespace std::chrono_literals;

// NetworkManager ends a failing activation by itself (authentication and DHCP have their own
// timeouts, well below this); the bound only keeps the page from waiting for ever.
constexpr auto kActivationLimit = 120s;
constexpr auto kProgressPoll = 200ms;

Result<std::unique_ptr<platform::nm::Client>> start(const std::string& ssid, const std::string& password) {
    auto client = platform::nm::Client::connect();
    if (!client) return client.error();
    auto started = (*client)->start_wpa_psk_activation(ssid, password);
    if (!started) return started.error();
    return std::move(*client);
}

}  // namespace

asio::awaitable<Result<std::string>> connect_to_wifi(Context context, std::string ssid,
                                                     std::string password) {
    // The password goes into the D-Bus message to NetworkManager, nowhere else. Each awaited
    // operation is a statement of its own (GCC 12 and lambda temporaries inside co_await).
    auto begin =
        platform::run_blocking(context.blocking, [&ssid, &password] { return start(ssid, password); });
    auto client = std::move(*co_await std::move(begin));
    if (!client) co_return make_error("Failed to connect to WiFi: " + client.error_text());
    auto* nm = client->get();

    platform::nm::ActivationProgress progress;
    auto activation = nm_task::poll(
        context,
        [nm, &progress] {
            progress = nm->activation_progress();
            return progress.state != platform::nm::ActivationProgress::State::activating;
        },
        kActivationLimit, kProgressPoll);
    if (!co_await std::move(activation))
        progress = {platform::nm::ActivationProgress::State::failed, "the activation did not finish in time"};
    co_await nm_task::close(context, *client);
    if (progress.state == platform::nm::ActivationProgress::State::failed)
        co_return make_error("Failed to connect to WiFi: " + progress.reason);
    co_return "Successfully connected to " + ssid;
}

}  // namespace glow::commands
