/*
 * Checks how three optional consent texts, for the device, the user and desktop apps, become one
 * denial and one warning line. The settings are taken from the widest to the narrowest, and the
 * first that reads Deny, in any letter case, decides. The warning is built from the same settings
 * and is absent when nothing denies.
 */
#include "core/location_consent.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

namespace lc = glow::location_consent;
using std::nullopt;

// An absent or unknown text is passed over, not taken as a denial. With Allow, Deny, Deny the
// result is user: the device allows, and the user's switch comes before the one for desktop apps.
TEST(LocationConsent, TheWidestDenyingSwitchDecides) {
    struct Case {
        lc::Settings settings;
        lc::Denial denial{};
    };
    const Case cases[] = {
        {{nullopt, nullopt, nullopt}, lc::Denial::none},  // no store: Windows before 24H2
        {{"Allow", "Allow", "Allow"}, lc::Denial::none},
        {{"Allow", "Allow", "Deny"}, lc::Denial::desktop_apps},
        {{nullopt, nullopt, "Deny"}, lc::Denial::desktop_apps},
        {{"Allow", "Deny", "Allow"}, lc::Denial::user},
        {{"Allow", "Deny", "Deny"}, lc::Denial::user},
        {{"Deny", "Allow", "Allow"}, lc::Denial::device},
        {{"Deny", "Deny", "Deny"}, lc::Denial::device},
        {{"deny", nullopt, nullopt}, lc::Denial::device},  // the store's case is not relied on
        {{nullopt, "DENY", nullopt}, lc::Denial::user},
        {{"Prompt", "", "Denied"}, lc::Denial::none},  // unknown texts deny nothing
        {{"Deny ", nullopt, nullopt}, lc::Denial::none},
    };
    for (const auto& c : cases) {
        // An absent setting prints as "-", which keeps it apart from an empty text when a row
        // fails.
        EXPECT_EQ(lc::denial(c.settings), c.denial)
            << c.settings.device.value_or("-") << " " << c.settings.user.value_or("-") << " "
            << c.settings.desktop_apps.value_or("-");
    }
}

TEST(LocationConsent, OneLineNamingTheSwitchAndThePolicy) {
    struct Case {
        lc::Settings settings;
        std::optional<std::string> switch_text;
    };
    const Case cases[] = {
        {{"Allow", "Allow", "Allow"}, nullopt},
        {{"Deny", nullopt, nullopt}, "Location services are off for this device"},
        {{nullopt, "Deny", nullopt}, "location access is off for this user"},
        {{nullopt, nullopt, "Deny"}, "\"Let desktop apps access your location\" is off"},
    };
    for (const auto& c : cases) {
        const auto line = lc::warning_line(c.settings);
        // Must be an ASSERT: past the next line both optionals hold a value, so *c.switch_text can
        // be read.
        ASSERT_EQ(line.has_value(), c.switch_text.has_value());
        if (!line) continue;
        EXPECT_EQ(
            *line,
            "Wi-Fi scan blocked by Windows' Location privacy setting (" + *c.switch_text +
                "): netsh lists no networks to desktop programs, so list_wifi answers []; allow it under "
                "Settings > Privacy & security > Location, or for a fleet by the device-management "
                "policy LetAppsAccessLocation (Privacy CSP) set to Force Allow\n");
        // find gives the first newline, so this holds only when the sole newline is the last
        // character.
        EXPECT_EQ(line->find('\n'), line->size() - 1);
    }
}

}  // namespace
