#include "commands/commands.hpp"

namespace glow::commands {

asio::awaitable<Result<std::string>> take_screenshot(Context /*context*/) {
    co_return make_error("take_screenshot is not available in this build yet");
}

}  // namespace glow::commands
