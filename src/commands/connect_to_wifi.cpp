/*
 * Answers each connection request with a fixed error, ignoring its arguments and contacting no
 * network.
 */
#include "commands/commands.hpp"

namespace glow::commands {

asio::awaitable<Result<std::string>> connect_to_wifi(Context /*context*/, std::string /*ssid*/, std::string /*password*/) {
    co_return make_error("connect_to_wifi is not available in this build yet");
}

}  // namespace glow::commands
