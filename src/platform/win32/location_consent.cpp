#include "platform/location_consent.hpp"

#include <windows.h>

#include <optional>
#include <string>

#include "platform/win32/text.hpp"

namespace glow::platform {
namespace {

std::optional<std::string> read_text(HKEY root, const std::wstring& key) {
    const std::wstring name(location_consent::kValueName);
    DWORD bytes = 0;
    if (RegGetValueW(root, key.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &bytes) !=
        ERROR_SUCCESS)
        return std::nullopt;
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (RegGetValueW(root, key.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, value.data(), &bytes) !=
        ERROR_SUCCESS)
        return std::nullopt;
    value.resize(wcsnlen(value.c_str(), value.size()));
    return win32::narrow(value);
}

}  // namespace

location_consent::Settings read_location_consent() {
    const std::wstring key(location_consent::kConsentKey);
    const std::wstring desktop_apps = key + L"\\" + std::wstring(location_consent::kDesktopAppsSubkey);
    return {read_text(HKEY_LOCAL_MACHINE, key), read_text(HKEY_CURRENT_USER, key),
            read_text(HKEY_CURRENT_USER, desktop_apps)};
}

}  // namespace glow::platform
