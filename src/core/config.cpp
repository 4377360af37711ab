/*
 * Holds the shell's whole configuration as compile-time constants and hands it out by reference.
 * The arrays for windows, icons, plugins and grants are defined first, and kConfig then refers to
 * them through spans. The version comes from the build and the player address from generated
 * constants. Only the window icon lies outside kConfig, as an embedded blob with its own accessor.
 */
#include "core/config.hpp"

#include "core/embedded_blob.hpp"
#include "core/player_address.hpp"
#include "core/version.hpp"

namespace glow::embedded {
// The extern matters: a const object at namespace scope would otherwise be local to this source
// file and not refer to the embedded data.
extern const Blob window_icon_rgba;
}

namespace glow::config {
namespace {

constexpr std::string_view kVersion = build::version;
constexpr auto kVersionParsed = parse_semver(kVersion);
// Stops the build on a malformed version, which is what makes the unchecked dereference of
// kVersionParsed in kConfig valid.
static_assert(kVersionParsed.has_value(), "the version must be a semantic version");

// The minimum size is larger than inner_size in both directions, so by the rule in the header 1080
// x 720 applies, not 800 x 600. Designated initialisers must keep the order in which Window
// declares its fields.
constexpr Window kWindows[] = {{
    .label = "main",
    .create_at_startup = true,
    .start_page = "index.html",
    .title = "Glowmere Player",
    .inner_size = {800, 600},
    .min_inner_size = {1080, 720},
    .max_inner_size = std::nullopt,
    .centered = false,
    .fullscreen = true,
    .always_on_top = true,
    .always_on_bottom = false,
    .resizable = true,
    .maximizable = true,
    .minimizable = true,
    .closable = true,
    .decorations = true,
    .shadow = true,
    .visible = true,
    .focus_at_creation = true,
    .focusable = true,
    .maximized = false,
    .transparent = false,
    .skip_taskbar = false,
    .content_protected = false,
    .visible_on_all_workspaces = false,
    .drag_drop_enabled = true,
    .incognito = false,
    .zoom_hotkeys_enabled = false,
    .browser_extensions_enabled = false,
    .use_https_scheme = false,
    .javascript_enabled = true,
    .devtools = std::nullopt,
    .background_throttling = std::nullopt,
}};

constexpr std::string_view kIcons[] = {"icons/icon.icns", "icons/icon.ico"};
constexpr ExternalBinary kExternalBinaries[] = {{"binaries/watchdog", "watchdog.exe"}};

constexpr Plugin kPlugins[] = {{"autostart"}, {"fs"}, {"opener"}};

constexpr std::string_view kAnyWindow[] = {"*"};
constexpr std::string_view kMainWindow[] = {"main"};

// Three autostart operations, each granted to local origins once for any window and once for
// "main". The empty last field means that no webview patterns are listed. The fs and opener
// plugins are registered above but have no grant here.
constexpr Grant kGrants[] = {
    {"plugin:autostart|enable", OriginKind::local, kAnyWindow, {}},
    {"plugin:autostart|enable", OriginKind::local, kMainWindow, {}},
    {"plugin:autostart|disable", OriginKind::local, kAnyWindow, {}},
    {"plugin:autostart|disable", OriginKind::local, kMainWindow, {}},
    {"plugin:autostart|is_enabled", OriginKind::local, kAnyWindow, {}},
    {"plugin:autostart|is_enabled", OriginKind::local, kMainWindow, {}},
};

// The spans only point at the arrays above, so those must keep static storage; a local array would
// not be accepted in this constant. player.dev_url and build.dev_url come from the same generated
// constant and so cannot differ.
constexpr Config kConfig{
    .identity =
        {
            .product_name = "Glowmere Player",
            .version = kVersion,
            .version_parsed = *kVersionParsed,
            .identifier = "com.glowmere.player",
            .package_name = "glowmere-player",
            .authors = "glowmere",
            .description = "Glowmere Digital signage",
        },
    .windows = kWindows,
    .security =
        {
            .content_security_policy = std::nullopt,
            .freeze_prototype = false,
            .asset_protocol_enabled = false,
            .isolation_pattern = false,
            .global_script_api = false,
            .tray_icon = false,
        },
    .player =
        {
            .frame_url = generated::kPlayerFrameUrl,
            .dev_url = generated::kPlayerDevUrl,
            .scheme = generated::kPlayerScheme,
            .host = generated::kPlayerHost,
            .port = generated::kPlayerPort,
        },
    .build = {.dev_url = generated::kPlayerDevUrl, .frontend_dist = "../dist"},
    .packaging = {.icons = kIcons, .external_binaries = kExternalBinaries},
    .plugins = kPlugins,
    .grants = kGrants,
};

}  // namespace

// The reference stays valid for the whole run, as do the views and spans inside it.
const Config& builtin() {
    return kConfig;
}

// The blob must hold exactly 32 * 32 * 4 = 4096 bytes: building a span of fixed extent from any
// other size is undefined behaviour.
std::span<const unsigned char, kWindowIconSide * kWindowIconSide * 4> window_icon_rgba() {
    return std::span<const unsigned char, kWindowIconSide * kWindowIconSide * 4>(
        embedded::window_icon_rgba.data, embedded::window_icon_rgba.size);
}

}  // namespace glow::config
