/*
 * Compares the built-in configuration with literal expected values, so that an accidental change
 * to what the player ships with is noticed. The tests read the object returned by builtin() and
 * leave it unchanged, so their order does not matter. Version and player address come from build
 * macros instead of literals and follow the build's settings. The end of the file checks the
 * window icon's pixels and the version parser.
 */
#include "core/config.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace glow::config {
namespace {

TEST(BuiltinConfig, Identity) {
    const auto& id = builtin().identity;
    EXPECT_EQ(id.product_name, "Glowmere Player");
    // The project version as CMake holds it, parsed as the configuration parses it.
    EXPECT_EQ(id.version, GLOW_TEST_VERSION);
    EXPECT_EQ(id.version_parsed,
              (SemVer{GLOW_TEST_VERSION_MAJOR, GLOW_TEST_VERSION_MINOR, GLOW_TEST_VERSION_PATCH}));
    EXPECT_EQ(id.identifier, "com.glowmere.player");
    EXPECT_EQ(id.package_name, "glowmere-player");
    EXPECT_EQ(id.authors, "glowmere");
    EXPECT_EQ(id.description, "Glowmere Digital signage");
}

TEST(BuiltinConfig, OneMainWindowFullScreenOnTop) {
    // Stops the test before element 0 is read from an empty list.
    ASSERT_EQ(builtin().windows.size(), 1U);
    const auto& w = builtin().windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_TRUE(w.create_at_startup);
    EXPECT_EQ(w.start_page, "index.html");
    EXPECT_EQ(w.title, "Glowmere Player");
    EXPECT_EQ(w.inner_size.width, 800U);
    EXPECT_EQ(w.inner_size.height, 600U);
    EXPECT_EQ(w.min_inner_size.width, 1080U);
    EXPECT_EQ(w.min_inner_size.height, 720U);
    // No maximum is a missing value, not a size of zero.
    EXPECT_FALSE(w.max_inner_size.has_value());
    EXPECT_TRUE(w.fullscreen);
    EXPECT_TRUE(w.always_on_top);
    EXPECT_FALSE(w.always_on_bottom);
    EXPECT_TRUE(w.decorations);
    EXPECT_TRUE(w.focus_at_creation);
    EXPECT_FALSE(w.incognito);
    EXPECT_FALSE(w.zoom_hotkeys_enabled);
    EXPECT_FALSE(w.browser_extensions_enabled);
    EXPECT_FALSE(w.use_https_scheme);
    // Unset differs from false here: the configuration leaves the choice open.
    EXPECT_FALSE(w.devtools.has_value());
}

// The same address is kept in two forms: frame_url has no trailing slash, dev_url has one. Code
// that compares or joins addresses has to pick the right form.
TEST(BuiltinConfig, PlayerAddressForms) {
    const auto& p = builtin().player;
    EXPECT_EQ(p.frame_url, GLOW_TEST_PLAYER_FRAME);
    EXPECT_EQ(std::string(p.dev_url), std::string(GLOW_TEST_PLAYER_FRAME) + "/");
    EXPECT_EQ(builtin().build.dev_url, p.dev_url);
    EXPECT_EQ(builtin().build.frontend_dist, "../dist");
    // Checks that the separate parts agree with the full address. The 3 is the length of "://", so
    // "https" with a host of 14 characters compares the first 5 + 3 + 14 = 22 characters. A port
    // would come after that and is not compared.
    EXPECT_EQ(std::string(p.scheme) + "://" + std::string(p.host),
              std::string(p.frame_url).substr(0, p.scheme.size() + 3 + p.host.size()));
}

// The vectors are compared element by element, so a change in registration order fails as well as
// a missing plugin.
TEST(BuiltinConfig, PluginsInRegistrationOrder) {
    std::vector<std::string> ids;
    for (const auto& plugin : builtin().plugins) ids.emplace_back(plugin.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"autostart", "fs", "opener"}));
}

// Grants come in pairs for one window pattern each: even indexes hold "*", odd ones "main". The
// operation names are checked at 0, 2 and 4, where a new pair starts, so inserting a grant shifts
// these expectations.
TEST(BuiltinConfig, SixLocalAutostartGrants) {
    const auto grants = builtin().grants;
    ASSERT_EQ(grants.size(), 6U);
    for (std::size_t i = 0; i < grants.size(); ++i) {
        EXPECT_EQ(grants[i].origin, OriginKind::local);
        EXPECT_TRUE(grants[i].webview_patterns.empty());
        ASSERT_EQ(grants[i].window_patterns.size(), 1U);
        EXPECT_EQ(grants[i].window_patterns[0], i % 2 == 0 ? "*" : "main");
    }
    EXPECT_EQ(grants[0].operation, "plugin:autostart|enable");
    EXPECT_EQ(grants[2].operation, "plugin:autostart|disable");
    EXPECT_EQ(grants[4].operation, "plugin:autostart|is_enabled");
}

TEST(BuiltinConfig, PackagingEntries) {
    const auto& pkg = builtin().packaging;
    ASSERT_EQ(pkg.icons.size(), 2U);
    EXPECT_EQ(pkg.icons[0], "icons/icon.icns");
    EXPECT_EQ(pkg.icons[1], "icons/icon.ico");
    ASSERT_EQ(pkg.external_binaries.size(), 1U);
    EXPECT_EQ(pkg.external_binaries[0].source_path, "binaries/watchdog");
    EXPECT_EQ(pkg.external_binaries[0].installed_name, "watchdog.exe");
}

TEST(BuiltinConfig, WindowIconIsOpaqueInTheMiddle) {
    const auto icon = window_icon_rgba();
    EXPECT_EQ(icon.size(), 4096U);
    // The icon is 32 x 32 pixels of four bytes, 4096 in total. Row 16, column 16 starts at (16 *
    // 32 + 16) * 4 = 2112, and its alpha byte is three further on, at 2115. Index 3 is the alpha
    // of the top left pixel.
    const auto centre = (16 * 32 + 16) * 4;
    EXPECT_EQ(icon[centre + 3], 255);
    EXPECT_EQ(icon[3], 0) << "the rounded corner is transparent";
}

struct SemVerCase {
    std::string_view text;
    std::optional<SemVer> expected;
};

// Exactly three numbers are accepted, without leading zeros, empty parts or a suffix; a plain 0 is
// fine. 4294967296 is one above the largest 32-bit unsigned value and must be refused, not wrapped
// to 0.
TEST(SemVerParse, Table) {
    const SemVerCase cases[] = {
        {"0.2.0", SemVer{0, 2, 0}},
        {"10.20.30", SemVer{10, 20, 30}},
        {"1.2", std::nullopt},
        {"1.2.3.4", std::nullopt},
        {"01.2.3", std::nullopt},
        {"1..3", std::nullopt},
        {"1.2.3-rc1", std::nullopt},
        {"", std::nullopt},
        {"4294967296.0.0", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_semver(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace glow::config
