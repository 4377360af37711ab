#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/wifi_network.hpp"

// NetworkManager's view of visible Wi-Fi: the access points it reports, turned into the records
// the page gets on every platform. Pure: the D-Bus side lives in platform/linux.
namespace glow {

// Bits of an access point's properties, as NetworkManager's D-Bus API defines them
// (NM80211ApFlags, NM80211ApSecurityFlags).
namespace nm_ap {
inline constexpr std::uint32_t privacy = 0x1;  // Flags: the network needs encryption
inline constexpr std::uint32_t key_mgmt_psk = 0x100;
inline constexpr std::uint32_t key_mgmt_802_1x = 0x200;
inline constexpr std::uint32_t key_mgmt_sae = 0x400;
inline constexpr std::uint32_t key_mgmt_owe = 0x800;
inline constexpr std::uint32_t key_mgmt_owe_tm = 0x1000;
inline constexpr std::uint32_t key_mgmt_eap_suite_b_192 = 0x2000;
}  // namespace nm_ap

// One access point as NetworkManager reports it.
struct AccessPoint {
    std::string ssid;             // raw bytes; empty for a hidden network
    std::uint8_t strength = 0;    // 0..100
    std::uint32_t flags = 0;      // NM80211ApFlags
    std::uint32_t wpa_flags = 0;  // NM80211ApSecurityFlags of the WPA (version 1) element
    std::uint32_t rsn_flags = 0;  // NM80211ApSecurityFlags of the RSN (WPA2/WPA3) element
};

// The authentication label in the vocabulary the Windows tool prints. The RSN element decides
// when there is one, the WPA element otherwise:
//   EAP Suite-B-192 -> "WPA3-Enterprise"; 802.1X -> "WPA2-Enterprise" (also for WPA version 1);
//   PSK -> "WPA2-Personal" (RSN) or "WPA-Personal" (WPA only), also beside SAE, since such a
//   transition network takes a WPA2 passphrase; SAE alone -> "WPA3-Personal";
//   OWE (encrypted, no password) -> "Open"; anything else in the element -> as PSK.
// Without either element: the privacy flag -> "WEP", none -> "Open".
std::string security_label(std::uint32_t flags, std::uint32_t wpa_flags, std::uint32_t rsn_flags);

// One record per network name (the raw SSID bytes), carrying the strongest access point's signal
// as "NN%" and its security; every hidden access point (empty SSID) is a record of its own. Names
// are decoded as UTF-8 with U+FFFD for invalid bytes. Strongest first; equal signals keep the
// order in which their first access point was reported.
std::vector<WifiNetwork> networks_from_access_points(const std::vector<AccessPoint>& access_points);

// NetworkManager's reasons, as text for the page (NMDeviceStateReason, and
// NMActiveConnectionStateReason). An unknown number gives "reason N".
std::string device_state_reason_text(std::uint32_t reason);
std::string active_connection_reason_text(std::uint32_t reason);

}  // namespace glow
