/*
 * Checks who may call which command: a table of command name, caller origin and window label is
 * run against the built-in configuration, and hand-made grants then isolate the window and webview
 * patterns. Rows hold an abstract origin kind, which origin_of turns into text inside the test
 * body, so the expectations follow whatever player address is configured. The remaining tests pin
 * down the pieces such a decision can rest on: reading and writing origins, label globs and the
 * refusal text.
 */
#include "core/acl.hpp"

#include <gtest/gtest.h>

#include <string>

namespace glow::acl {
namespace {

// Serves both as the local origin handed to allowed and as the caller's origin for From::local, so
// the two agree by construction.
constexpr std::string_view kLocal = "glowmere://localhost";

// The port is spelled out even when it is the scheme's default; the parsing cases below show that
// such text reads the same as the short form.
std::string player_origin() {
    const auto& player = config::builtin().player;
    return std::string(player.scheme) + "://" + std::string(player.host) + ":" + std::to_string(player.port);
}

// Differs from the player's origin in the port alone, for example 8765 becomes 8766. Port 65535
// goes to 1 instead, because 65536 is not a valid port and the row would then be refused as
// malformed text, not for its port.
std::string other_port_origin() {
    const auto& player = config::builtin().player;
    return std::string(player.scheme) + "://" + std::string(player.host) + ":" +
           std::to_string(player.port == 65535 ? 1 : player.port + 1);
}

// Keeps the explicit port, so only the scheme differs. Without it, swapping https for http would
// also move the default port from 443 to 80.
std::string other_scheme_origin() {
    const auto& player = config::builtin().player;
    return std::string(player.scheme == "https" ? "http" : "https") + "://" + std::string(player.host) + ":" +
           std::to_string(player.port);
}

// The last two are not addresses: opaque is the text "null" that browsers report for an origin
// they won't disclose, and unknown is an empty string.
enum class From { local, player, other_port, other_scheme, other_host, opaque, unknown };

std::string origin_of(From from) {
    switch (from) {
        case From::local:
            return std::string(kLocal);
        case From::player:
            return player_origin();
        case From::other_port:
            return other_port_origin();
        case From::other_scheme:
            return other_scheme_origin();
        case From::other_host:
            return "https://elsewhere.example";
        case From::opaque:
            return "null";
        case From::unknown:
            return "";
    }
    // Reached only for a value outside the enumerators. The switch has no default, which lets
    // compilers warn when a new enumerator is left out.
    return "";
}

// The views must point to text that outlives the generated rows; here they refer to string
// literals.
struct DecisionCase {
    std::string_view name;
    From from;
    std::string_view window;
    bool allowed;
};

class ShippedDecision : public testing::TestWithParam<DecisionCase> {};

TEST_P(ShippedDecision, MatchesTheOriginMatrix) {
    const auto& [name, from, window, expected] = GetParam();
    // The one label is used for both window and webview, so these rows can't tell which of the two
    // a grant matched; the Decision tests below separate them.
    const Caller caller{origin_of(from), std::string(window), std::string(window)};
    EXPECT_EQ(allowed(config::builtin(), kLocal, name, caller), expected)
        << name << " from " << caller.origin << " in window " << window;
}

constexpr std::string_view kDeviceCommands[] = {"get_device_id", "take_screenshot", "list_wifi",
                                                "connect_to_wifi"};
constexpr std::string_view kAutostart[] = {"plugin:autostart|enable", "plugin:autostart|disable",
                                           "plugin:autostart|is_enabled"};
// The last three are near misses of a granted name: one extends "enable", one stops before the bar
// and one is the bare prefix. Matching by prefix instead of by whole name would show up here.
constexpr std::string_view kNeverGranted[] = {
    "plugin:fs|read_file",
    "plugin:fs|write_text_file",
    "plugin:fs|read_dir",
    "plugin:opener|open_url",
    "plugin:opener|open_path",
    "plugin:opener|reveal_item_in_dir",
    "plugin:window|set_fullscreen",
    "plugin:webview|create_webview",
    "plugin:app|version",
    "plugin:event|listen",
    "plugin:path|resolve_directory",
    "plugin:autostart|enable_now",
    "plugin:autostart",
    "plugin:",
};

// Builds 96 rows: 4 device commands with 7 origins, 3 autostart commands with 8 combinations, 14
// ungranted names with 3 origins, and 2 odd spellings.
std::vector<DecisionCase> matrix() {
    std::vector<DecisionCase> cases;
    const From remote[] = {From::other_port, From::other_scheme, From::other_host, From::opaque,
                           From::unknown};
    for (auto name : kDeviceCommands) {
        cases.push_back({name, From::local, "main", true});
        cases.push_back({name, From::player, "main", true});
        for (auto from : remote) cases.push_back({name, from, "main", false});
    }
    for (auto name : kAutostart) {
        cases.push_back({name, From::local, "main", true});
        cases.push_back({name, From::local, "secondary", true});  // through the "*" grant
        // Unlike the device commands, autostart is refused even to the configured player; only the
        // local page has it.
        cases.push_back({name, From::player, "main", false});
        for (auto from : remote) cases.push_back({name, from, "main", false});
    }
    for (auto name : kNeverGranted) {
        cases.push_back({name, From::local, "main", false});
        cases.push_back({name, From::player, "main", false});
        cases.push_back({name, From::other_host, "main", false});
    }
    // Names of the command form that no command has still pass here: the bridge answers them.
    cases.push_back({"Get_Device_Id", From::player, "main", true});
    cases.push_back({"list_wifi ", From::other_host, "main", false});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Matrix, ShippedDecision, testing::ValuesIn(matrix()));

TEST(Decision, GrantsMatchWindowOrWebViewPatterns) {
    constexpr std::string_view kMain[] = {"main"};
    constexpr std::string_view kPanels[] = {"panel-*"};
    const config::Grant grants[] = {
        {"plugin:autostart|enable", config::OriginKind::local, kMain, {}},
        {"plugin:autostart|disable", config::OriginKind::local, {}, kPanels},
        {"plugin:autostart|is_enabled", config::OriginKind::remote, kMain, {}},
    };
    // Copying the built-in configuration keeps its player address, so player_origin() still names
    // this configuration's player after the grants are replaced.
    config::Config custom = config::builtin();
    custom.grants = grants;
    const auto local = [](std::string window, std::string webview) {
        return Caller{std::string(kLocal), std::move(window), std::move(webview)};
    };
    EXPECT_TRUE(allowed(custom, kLocal, "plugin:autostart|enable", local("main", "x")));
    // The webview is called "main", yet the grant lists that label under windows only. Its empty
    // webview list matches nothing rather than everything.
    EXPECT_FALSE(allowed(custom, kLocal, "plugin:autostart|enable", local("other", "main")));
    EXPECT_TRUE(allowed(custom, kLocal, "plugin:autostart|disable", local("other", "panel-3")));
    // The mirror case: "panel-3" fits the pattern but is the window's label, while the grant looks
    // for it among webviews.
    EXPECT_FALSE(allowed(custom, kLocal, "plugin:autostart|disable", local("panel-3", "main")));
    // A remote grant names no address here, so it admits nobody, the local page included.
    EXPECT_FALSE(allowed(custom, kLocal, "plugin:autostart|is_enabled", local("main", "main")));
    EXPECT_FALSE(
        allowed(custom, kLocal, "plugin:autostart|is_enabled", Caller{player_origin(), "main", "main"}));
}

TEST(Decision, RefusalTextNamesTheOperationAsSent) {
    EXPECT_EQ(refusal_text("plugin:autostart|enable"), "Command plugin:autostart|enable not allowed by ACL");
    // The name's trailing space is kept, hence the two spaces before "not".
    EXPECT_EQ(refusal_text("list_wifi "), "Command list_wifi  not allowed by ACL");
}

// An empty expected value means the text must be rejected.
struct OriginCase {
    std::string_view text;
    std::optional<Origin> expected;
};

class OriginParsing : public testing::TestWithParam<OriginCase> {};

TEST_P(OriginParsing, ReadsSerialisedOrigins) {
    EXPECT_EQ(parse_origin(GetParam().text), GetParam().expected) << GetParam().text;
}

// Scheme and host compare in lower case, a missing port becomes the scheme's default, and a scheme
// without a known default gets 0. One closing slash is tolerated, but a longer path, user
// information, an empty host, and an empty, non-numeric or too large port are rejected.
INSTANTIATE_TEST_SUITE_P(
    Texts, OriginParsing,
    testing::Values(OriginCase{"https://player.example.com", Origin{"https", "player.example.com", 443}},
                    OriginCase{"HTTPS://Player.Example.COM:443", Origin{"https", "player.example.com", 443}},
                    OriginCase{"https://player.example.com/", Origin{"https", "player.example.com", 443}},
                    OriginCase{"http://127.0.0.1:8765", Origin{"http", "127.0.0.1", 8765}},
                    OriginCase{"http://[::1]:8080", Origin{"http", "[::1]", 8080}},
                    OriginCase{"https://[::1]", Origin{"https", "[::1]", 443}},
                    OriginCase{"glowmere://localhost", Origin{"glowmere", "localhost", 0}},
                    OriginCase{"null", std::nullopt}, OriginCase{"", std::nullopt},
                    OriginCase{"https://", std::nullopt}, OriginCase{"https://host:", std::nullopt},
                    OriginCase{"https://host:99999", std::nullopt},
                    OriginCase{"https://host:8x", std::nullopt},
                    OriginCase{"https://host/path", std::nullopt},
                    OriginCase{"https://user@host", std::nullopt}, OriginCase{"://host", std::nullopt}));

TEST(OriginText, SerialisedAsEnginesReportOrigins) {
    // A port is left out only when it is the default of its own scheme: 443 disappears after https
    // but stays after http.
    const struct {
        Origin origin;
        std::string_view text;
    } cases[] = {
        {{"https", "player.example.com", 443}, "https://player.example.com"},
        {{"https", "player.example.com", 8443}, "https://player.example.com:8443"},
        {{"http", "127.0.0.1", 80}, "http://127.0.0.1"},
        {{"http", "127.0.0.1", 443}, "http://127.0.0.1:443"},
        {{"http", "[::1]", 8080}, "http://[::1]:8080"},
        {{"glowmere", "localhost", 0}, "glowmere://localhost"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(serialise(c.origin), c.text);
        // Parsing the written text must give back the same origin, including the port that was
        // left out and the 0 of the custom scheme.
        EXPECT_EQ(parse_origin(serialise(c.origin)), c.origin) << c.text;
    }
}

TEST(OriginText, PlayerOriginIsTheConfiguredAddressInLowerCase) {
    config::PlayerAddress player = config::builtin().player;
    player.scheme = "HTTPS";
    player.host = "Player.Example.COM";
    player.port = 443;
    // The qualified name is needed: inside the unnamed namespace, plain player_origin finds the
    // helper above, which takes no arguments.
    EXPECT_EQ(serialise(glow::acl::player_origin(player)), "https://player.example.com");
    player.port = 9443;
    EXPECT_EQ(serialise(glow::acl::player_origin(player)), "https://player.example.com:9443");
    // The built-in address's origin is the start page's frame target.
    EXPECT_EQ(serialise(glow::acl::player_origin(config::builtin().player)),
              config::builtin().player.frame_url);
}

TEST(Glob, MatchesLabels) {
    struct Case {
        std::string_view pattern, label;
        bool match;
    };
    // A star may stand for nothing, so "panel-*" accepts "panel-" but not "pane". The pattern must
    // cover the whole label: in "axxbyyc" the stars take "xx" and "yy", whereas "axxbyy" has no
    // final "c" left to match.
    const Case cases[] = {
        {"*", "main", true},         {"*", "", true},
        {"main", "main", true},      {"main", "Main", false},
        {"main", "main2", false},    {"main", "", false},
        {"panel-*", "panel-", true}, {"panel-*", "panel-7", true},
        {"panel-*", "pane", false},  {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyy", false},  {"?ain", "main", true},
    };
    for (const auto& [pattern, label, match] : cases) {
        EXPECT_EQ(glob_match(pattern, label), match) << pattern << " vs " << label;
    }
}

}  // namespace
}  // namespace glow::acl
