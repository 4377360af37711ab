/*
 * Answers each request for the device id with a fixed error.
 */
#include "commands/commands.hpp"

namespace glow::commands {

asio::awaitable<Result<std::string>> get_device_id(Context /*context*/) {
    co_return make_error("get_device_id is not available in this build yet");
}

}  // namespace glow::commands
