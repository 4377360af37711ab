#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/wifi_network.hpp"

// The four page commands. Each runs as its own task on the worker pool; a failure is the
// CommandError text the page receives. Argument decoding is the bridge's.
namespace glow::commands {

struct Context {
    asio::any_io_executor blocking;  // the pool for blocking file work
};

asio::awaitable<Result<std::string>> get_device_id(Context context);
asio::awaitable<Result<std::string>> take_screenshot(Context context);
asio::awaitable<Result<std::vector<WifiNetwork>>> list_wifi(Context context);
asio::awaitable<Result<std::string>> connect_to_wifi(Context context, std::string ssid, std::string password);

}  // namespace glow::commands
