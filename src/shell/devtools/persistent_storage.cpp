/*
 * Sends one Browser.setPermission naming both the embedding and the embedded origin, then drops
 * the reply, so a browser that refuses it does not hold up the caller.
 */
#include "shell/devtools/persistent_storage.hpp"

namespace glow::devtools {

asio::awaitable<void> grant_persistent_storage(Client& client, std::string embedding_origin,
                                               std::string embedded_origin) {
    Json grant{{"permission", {{"name", "persistent-storage"}}},
               {"setting", "granted"},
               {"origin", std::move(embedding_origin)},
               {"embeddedOrigin", std::move(embedded_origin)}};
    (void)co_await client.call("Browser.setPermission", std::move(grant));
}

}  // namespace glow::devtools
