#pragma once

#include <asio/awaitable.hpp>
#include <string>

#include "shell/devtools/client.hpp"

namespace glow::devtools {

// Lets the start page frame a player address that resolves to a private network or loopback.
//
// The browser's local-network-access checks classify a document by the address it was loaded
// from. The start page is answered by the shell's interception, not loaded from any address, so
// the browser counts it as public, and a public page may frame a private or loopback address only
// with the "local network" permission. That permission is granted here, over the pipe, to the
// local origin alone (the start page and nothing else; the grant lasts for this browser run and is
// not written to the profile): the frame loads however the player address resolves, while every
// other page keeps the browser's checks. The permission has had several names across browser
// versions; each is granted on its own, and a browser that knows none of them has no such checks.
asio::awaitable<void> allow_local_network_for(Client& client, std::string origin);

}  // namespace glow::devtools
