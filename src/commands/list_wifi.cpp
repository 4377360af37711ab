/*
 * Refuses each Wi-Fi listing request with a fixed error, without awaiting anything.
 */
#include "commands/commands.hpp"

namespace glow::commands {

asio::awaitable<Result<std::vector<WifiNetwork>>> list_wifi(Context /*context*/) {
    co_return make_error("list_wifi is not available in this build yet");
}

}  // namespace glow::commands
