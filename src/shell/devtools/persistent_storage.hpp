#pragma once

#include <asio/awaitable.hpp>
#include <string>

#include "shell/devtools/client.hpp"

namespace glow::devtools {

// Lets the player page keep its data persistent: `navigator.storage.persist()` and `persisted()`
// answer true in the player's frame, and only there.
//
// The browser's own rule refuses persistence to any frame of another site than the top page, and
// the player is always such a frame (the start page is the local origin). The permission is
// granted here, over the pipe, to `embedded_origin` framed by `embedding_origin` (it lasts for this
// browser run and is not written to the profile). The answer is true to what the browser does only
// with the kiosk switches, which turn off its eviction of web data when the disk runs low
// (kiosk_switches.cpp). A browser without the embedded-origin form of the grant leaves the frame
// unpersisted, as before: the start goes on either way.
asio::awaitable<void> grant_persistent_storage(Client& client, std::string embedding_origin,
                                               std::string embedded_origin);

}  // namespace glow::devtools
