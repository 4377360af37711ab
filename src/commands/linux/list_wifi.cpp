#include <chrono>
#include <memory>

#include "commands/commands.hpp"
#include "commands/linux/network_manager_task.hpp"
#include "platform/blocking.hpp"
#include "platform/network_manager.hpp"

namespace glow::commands {
namespace {

using namespace std::chrono_literals;

// A scan takes a few seconds; past this the page gets the list NetworkManager already has.
constexpr auto kScanWait = 3s;
constexpr auto kScanPoll = 250ms;

struct Scan {
    std::unique_ptr<platform::nm::Client> client;
    platform::nm::ScanRequest request;
};

Result<Scan> start_scan() {
    auto client = platform::nm::Client::connect();
    if (!client) return client.error();
    auto request = (*client)->request_scans();
    if (!request) return request.error();
    return Scan{std::move(*client), std::move(*request)};
}

}  // namespace

asio::awaitable<Result<std::vector<WifiNetwork>>> list_wifi(Context context) {
    // Every D-Bus call is a blocking one with a time limit, made on the pool for blocking work;
    // between them this task holds no thread. Each awaited operation is a statement of its own
    // (GCC 12 and lambda temporaries inside co_await).
    auto start = platform::run_blocking(context.blocking, [] { return start_scan(); });
    Result<Scan> scan = std::move(*co_await std::move(start));
    if (!scan) co_return make_error("Failed to execute command: " + scan.error_text());
    auto* client = scan->client.get();
    const auto& request = scan->request;

    // Past the wait the list is what NetworkManager has, scanned or not.
    auto scanning = nm_task::poll(
        context, [client, &request] { return client->scans_done(request); }, kScanWait, kScanPoll);
    co_await std::move(scanning);

    auto read =
        platform::run_blocking(context.blocking, [client] { return client->visible_access_points(); });
    auto access_points = std::move(*co_await std::move(read));
    co_await nm_task::close(context, scan->client);
    if (!access_points) co_return make_error("Failed to execute command: " + access_points.error_text());
    // No Wi-Fi device: no access points, an empty list.
    co_return networks_from_access_points(*access_points);
}

}  // namespace glow::commands
