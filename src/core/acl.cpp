/*
 * Decides whether a page call may run, from the caller's origin and labels. Origins are parsed
 * into scheme, host and port before they are compared, and one that does not parse matches
 * nothing. allowed() then splits by operation name: plain commands need the local or the player's
 * origin, plugin operations the local origin and a matching grant. No state is kept between calls.
 */
#include "core/acl.hpp"

#include <algorithm>
#include <charconv>

namespace glow::acl {
namespace {

// Folds ASCII letters only, whatever the locale; other bytes, such as those of UTF-8 text, pass
// unchanged.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

std::uint16_t default_port(std::string_view scheme) {
    if (scheme == "https") return 443;
    if (scheme == "http") return 80;
    return 0;
}

bool is_local(const Caller& caller, std::string_view local_origin) {
    const auto caller_origin = parse_origin(caller.origin);
    const auto local = parse_origin(local_origin);
    // Both sides must parse before they are compared: two empty optionals compare equal, so an
    // opaque caller would otherwise match an unreadable local origin.
    return caller_origin && local && *caller_origin == *local;
}

bool is_player(const config::Config& config, const Caller& caller) {
    const auto caller_origin = parse_origin(caller.origin);
    if (!caller_origin) return false;
    return *caller_origin == player_origin(config.player);
}

bool any_matches(std::span<const std::string_view> patterns, std::string_view label) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](std::string_view pattern) { return glob_match(pattern, label); });
}

}  // namespace

std::optional<Origin> parse_origin(std::string_view text) {
    const auto sep = text.find("://");
    if (sep == std::string_view::npos || sep == 0) return std::nullopt;
    const std::string_view scheme = text.substr(0, sep);
    std::string_view rest = text.substr(sep + 3);
    if (const auto slash = rest.find('/'); slash != std::string_view::npos) {
        if (slash + 1 != rest.size()) return std::nullopt;  // a path is not an origin
        rest.remove_suffix(1);
    }
    if (rest.empty() || rest.find_first_of("@?# ") != std::string_view::npos) return std::nullopt;

    std::string_view host = rest;
    std::optional<std::uint16_t> port;
    const auto colon = rest.rfind(':');
    const auto bracket = rest.rfind(']');
    // A colon inside brackets belongs to an IPv6 address: in "[::1]" the last colon (index 2)
    // comes before the bracket (4), so there is no port, while in "[::1]:8080" it comes after, at
    // 5.
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        host = rest.substr(0, colon);
        const std::string_view digits = rest.substr(colon + 1);
        unsigned value = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // from_chars stops at the first non-digit, so the end check refuses "80a"; the range check
        // must precede the cast, which would turn 65616 into 80.
        if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() || value > 65535) {
            return std::nullopt;
        }
        port = static_cast<std::uint16_t>(value);
    }
    if (host.empty()) return std::nullopt;
    Origin origin{lower(scheme), lower(host), 0};
    // With the default filled in, an https origin without a port equals the same one with :443.
    origin.port = port.value_or(default_port(origin.scheme));
    return origin;
}

std::string serialise(const Origin& origin) {
    // Appended piece by piece: GCC 12 at -O3 misreads the chained `+` of strings as an overflow.
    std::string text;
    // Nine covers "://", a colon and up to five port digits.
    text.reserve(origin.scheme.size() + origin.host.size() + 9);
    text += origin.scheme;
    text += "://";
    text += origin.host;
    if (origin.port != default_port(origin.scheme)) {
        text += ':';
        text += std::to_string(origin.port);
    }
    return text;
}

Origin player_origin(const config::PlayerAddress& player) {
    return Origin{lower(player.scheme), lower(player.host), player.port};
}

bool glob_match(std::string_view pattern, std::string_view label) {
    // Iterative matcher with one backtrack point: linear in practice, no recursion.
    std::size_t p = 0, l = 0, star = std::string_view::npos, resume = 0;
    while (l < label.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == label[l])) {
            ++p;
            ++l;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = l;
        } else if (star != std::string_view::npos) {
            // On a mismatch the latest star takes one more character and matching resumes behind
            // it: "a*c" on "abcc" first lets the star take "b", then "bc", so the last "c" fits.
            p = star + 1;
            l = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool is_plugin_operation(std::string_view name) {
    return name.starts_with("plugin:");
}

bool allowed(const config::Config& config, std::string_view local_origin, std::string_view name,
             const Caller& caller) {
    const bool local = is_local(caller, local_origin);
    if (!is_plugin_operation(name)) return local || is_player(config, caller);

    // The shipped grants carry no URL pattern, so a remote grant could never name the caller's
    // address: only local grants can match.
    return std::any_of(config.grants.begin(), config.grants.end(), [&](const config::Grant& grant) {
        // The player's origin does not suffice here; a local caller needs the exact operation name
        // and one matching label, window or webview.
        return grant.operation == name && grant.origin == config::OriginKind::local && local &&
               (any_matches(grant.window_patterns, caller.window_label) ||
                any_matches(grant.webview_patterns, caller.webview_label));
    });
}

std::string refusal_text(std::string_view name) {
    return "Command " + std::string(name) + " not allowed by ACL";
}

}  // namespace glow::acl
