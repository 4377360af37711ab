#pragma once

#include <optional>
#include <string>
#include <string_view>

// Whether Windows' Location privacy setting lets desktop programs see the visible Wi-Fi networks.
// Since Windows 11 24H2, `netsh wlan show networks` prints a request to turn location on instead of
// its listing when it does not; the Wi-Fi scan then finds no networks.
namespace glow::location_consent {

// The consent store's "Value" texts ("Allow", "Deny"), each absent where the value is not set:
//   device        HKLM\...\CapabilityAccessManager\ConsentStore\location
//   user          HKCU\...\CapabilityAccessManager\ConsentStore\location
//   desktop_apps  HKCU\...\CapabilityAccessManager\ConsentStore\location\NonPackaged
inline constexpr std::wstring_view kConsentKey =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\location";
inline constexpr std::wstring_view kDesktopAppsSubkey = L"NonPackaged";
inline constexpr std::wstring_view kValueName = L"Value";

struct Settings {
    std::optional<std::string> device;
    std::optional<std::string> user;
    std::optional<std::string> desktop_apps;
};

// Which switch keeps desktop programs out, the widest first. An unset or unknown value denies
// nothing: older Windows has no such store, and Windows asks the user when nothing is stored.
enum class Denial { none, device, user, desktop_apps };
Denial denial(const Settings& settings);

// The one warning line for the start-up (line feed included), or nothing when nothing is denied.
std::optional<std::string> warning_line(const Settings& settings);

}  // namespace glow::location_consent
