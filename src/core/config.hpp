#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/semver.hpp"

// The built-in configuration of the player shell: compiled in, read-only, never changed while the
// shell runs. The player address comes from the build setting GLOWMERE_PLAYER_URL.
namespace glow::config {

struct Identity {
    std::string_view product_name;  // also the window title and the autostart entry name
    std::string_view version;
    SemVer version_parsed;
    std::string_view identifier;  // names the per-user data folders
    std::string_view package_name;
    std::string_view authors;
    std::string_view description;
};

struct Size {
    unsigned width;
    unsigned height;
};

// Every attribute the configuration sets on the one window. Sizes are logical pixels.
struct Window {
    std::string_view label;
    bool create_at_startup;
    std::string_view start_page;  // an embedded asset under the local origin
    std::string_view title;
    Size inner_size;
    Size min_inner_size;  // wins over inner_size where they conflict
    std::optional<Size> max_inner_size;
    bool centered;
    bool fullscreen;
    bool always_on_top;
    bool always_on_bottom;
    bool resizable, maximizable, minimizable, closable;
    bool decorations;
    bool shadow;
    bool visible;
    bool focus_at_creation;
    bool focusable;
    bool maximized;
    bool transparent;
    bool skip_taskbar;
    bool content_protected;
    bool visible_on_all_workspaces;
    bool drag_drop_enabled;
    bool incognito;
    bool zoom_hotkeys_enabled;
    bool browser_extensions_enabled;
    bool use_https_scheme;
    bool javascript_enabled;
    std::optional<bool> devtools;             // unset: the platform's default
    std::optional<bool> background_throttling;  // unset: the platform's default
};

struct Security {
    std::optional<std::string_view> content_security_policy;
    bool freeze_prototype;
    bool asset_protocol_enabled;
    bool isolation_pattern;
    bool global_script_api;
    bool tray_icon;
};

// The address of the remote player application (https, root path).
struct PlayerAddress {
    std::string_view frame_url;  // without the trailing slash: the start page's frame target
    std::string_view dev_url;    // normalised, with the trailing slash
    std::string_view scheme;
    std::string_view host;       // lower case; "[::1]" form for IPv6
    std::uint16_t port;          // explicit or the scheme's default
};

struct Build {
    std::string_view dev_url;
    std::string_view frontend_dist;
};

struct ExternalBinary {
    std::string_view source_path;     // where packaging takes it from
    std::string_view installed_name;  // installed beside the shell's executable
};

struct Packaging {
    std::span<const std::string_view> icons;
    std::span<const ExternalBinary> external_binaries;
};

enum class OriginKind { local, remote };

// One permission grant for a plugin operation.
struct Grant {
    std::string_view operation;
    OriginKind origin;
    std::span<const std::string_view> window_patterns;
    std::span<const std::string_view> webview_patterns;
};

struct Plugin {
    std::string_view id;
};

struct Config {
    Identity identity;
    std::span<const Window> windows;
    Security security;
    PlayerAddress player;
    Build build;
    Packaging packaging;
    std::span<const Plugin> plugins;  // in registration order
    std::span<const Grant> grants;    // the shipped permission set; no denials, no scopes
};

// The one configuration of this build.
const Config& builtin();

// The default window icon: 32 x 32 pixels, rows top to bottom, bytes red, green, blue, alpha.
inline constexpr std::size_t kWindowIconSide = 32;
std::span<const unsigned char, kWindowIconSide * kWindowIconSide * 4> window_icon_rgba();

}  // namespace glow::config
