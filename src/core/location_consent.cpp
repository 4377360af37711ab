#include "core/location_consent.hpp"

#include <algorithm>
#include <cctype>

namespace glow::location_consent {
namespace {

bool denies(const std::optional<std::string>& value) {
    static constexpr std::string_view kDeny = "Deny";
    return value && std::equal(value->begin(), value->end(), kDeny.begin(), kDeny.end(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

std::string_view switch_name(Denial denial) {
    switch (denial) {
        case Denial::device:
            return "Location services are off for this device";
        case Denial::user:
            return "location access is off for this user";
        case Denial::desktop_apps:
            return "\"Let desktop apps access your location\" is off";
        case Denial::none:
            break;
    }
    return "";
}

}  // namespace

Denial denial(const Settings& settings) {
    if (denies(settings.device)) return Denial::device;
    if (denies(settings.user)) return Denial::user;
    if (denies(settings.desktop_apps)) return Denial::desktop_apps;
    return Denial::none;
}

std::optional<std::string> warning_line(const Settings& settings) {
    const Denial why = denial(settings);
    if (why == Denial::none) return std::nullopt;
    return "Wi-Fi scan blocked by Windows' Location privacy setting (" + std::string(switch_name(why)) +
           "): netsh lists no networks to desktop programs, so list_wifi answers []; allow it under "
           "Settings > Privacy & security > Location, or for a fleet by the device-management policy "
           "LetAppsAccessLocation (Privacy CSP) set to Force Allow\n";
}

}  // namespace glow::location_consent
