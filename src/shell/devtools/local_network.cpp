#include "shell/devtools/local_network.hpp"

#include <array>
#include <string_view>

namespace glow::devtools {

asio::awaitable<void> allow_local_network_for(Client& client, std::string origin) {
    // The single permission of the first versions, then its split into local and loopback.
    constexpr std::array<std::string_view, 3> kNames{"localNetworkAccess", "localNetwork", "loopbackNetwork"};
    for (const auto name : kNames) {
        Json grant{{"permissions", Json::array({name})}, {"origin", origin}};
        (void)co_await client.call("Browser.grantPermissions", std::move(grant));
    }
}

}  // namespace glow::devtools
