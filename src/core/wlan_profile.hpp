#pragma once

#include <string>
#include <string_view>

namespace glow {

// The WLAN profile (schema v1) for a WPA2-PSK/AES network that connects automatically. SSID and
// passphrase are written as character data, the five predefined entities escaped. LF line ends,
// no final line feed.
std::string build_wlan_profile(std::string_view ssid, std::string_view password);

// XML character data: & < > " ' become entities, everything else stays as it is.
std::string xml_escape(std::string_view text);

}  // namespace glow
