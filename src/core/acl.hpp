#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/call.hpp"
#include "core/config.hpp"

// The access decision taken for every page call before anything else looks at it.
namespace glow::acl {

struct Origin {
    std::string scheme;  // lower case
    std::string host;    // lower case
    std::uint16_t port;  // explicit, or the scheme's default (http 80, https 443, otherwise 0)
    friend bool operator==(const Origin&, const Origin&) = default;
};

// Reads "scheme://host[:port]" (a serialised origin as engines report it; a trailing slash or
// path is not part of it). Anything else, including the opaque origin "null", gives nullopt.
std::optional<Origin> parse_origin(std::string_view text);

// The text form engines use: "scheme://host", with ":port" only when it is not the scheme's default.
std::string serialise(const Origin& origin);

// The origin of the documents at the configured player address.
Origin player_origin(const config::PlayerAddress& player);

// "*" matches any label; '*' matches any run and '?' any one character; otherwise exact.
bool glob_match(std::string_view pattern, std::string_view label);

// Names of the form "plugin:…" are the shell's built-in and plugin operations.
bool is_plugin_operation(std::string_view name);

// The decision for one call. `local_origin` is the engine's own origin for the embedded page;
// the caller's origin must come from the engine, never from the page.
bool allowed(const config::Config& config, std::string_view local_origin, std::string_view name,
             const Caller& caller);

// "Command {name} not allowed by ACL", the name exactly as sent.
std::string refusal_text(std::string_view name);

}  // namespace glow::acl
