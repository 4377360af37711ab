/*
 * Reduces a list of access points to one record per network name, strongest first, and turns
 * numeric reason codes into text. Grouping works on the raw name bytes and on pointers into the
 * caller's list; text is only made once the choice and the order are settled. The security label
 * is worked out from the chosen access point's flags alone, so a weaker one with the same name has
 * no say in it. Reason codes are looked up by position in fixed tables.
 */
#include "core/wifi_access_points.hpp"

#include <algorithm>
#include <array>
#include <map>

#include "core/text.hpp"

namespace glow {

std::string security_label(std::uint32_t flags, std::uint32_t wpa_flags, std::uint32_t rsn_flags) {
    // The two elements are never merged: when both are present, the WPA bits are ignored.
    const std::uint32_t element = rsn_flags != 0 ? rsn_flags : wpa_flags;
    // The privacy bit counts only here; with an element present, flags is not looked at.
    if (element == 0) return (flags & nm_ap::privacy) != 0 ? "WEP" : "Open";
    const bool rsn = rsn_flags != 0;
    // Several bits can be set at once and the first match wins, so the order of these tests is the
    // rule. PSK with SAE (0x500) gives "WPA2-Personal" because PSK is tested first; PSK with
    // 802.1X (0x300) gives "WPA2-Enterprise".
    if ((element & nm_ap::key_mgmt_eap_suite_b_192) != 0) return "WPA3-Enterprise";
    if ((element & nm_ap::key_mgmt_802_1x) != 0) return "WPA2-Enterprise";
    if ((element & nm_ap::key_mgmt_psk) != 0) return rsn ? "WPA2-Personal" : "WPA-Personal";
    if ((element & nm_ap::key_mgmt_sae) != 0) return "WPA3-Personal";
    if ((element & (nm_ap::key_mgmt_owe | nm_ap::key_mgmt_owe_tm)) != 0) return "Open";
    // Reached when the element is not zero but holds none of the key management bits above.
    return rsn ? "WPA2-Personal" : "WPA-Personal";
}

std::vector<WifiNetwork> networks_from_access_points(const std::vector<AccessPoint>& access_points) {
    // The strongest access point of each name, in order of first appearance.
    std::vector<const AccessPoint*> chosen;
    // Maps a name to its position in chosen, not to an access point, so a stronger one can take
    // over the slot without losing the place of the first.
    std::map<std::string, std::size_t> index_of_name;
    for (const auto& ap : access_points) {
        // Hidden access points share the empty name but may be different networks, so they bypass
        // the map and are never merged.
        if (ap.ssid.empty()) {
            chosen.push_back(&ap);
            continue;
        }
        // One lookup does both jobs: a new name is stored with the position the push_back below
        // will fill, and a known name returns its old position. For A at 40, B at 70 and A at 80,
        // the third finds position 0 and replaces the first A there. The strict comparison below
        // keeps the earlier one on a tie.
        auto [it, inserted] = index_of_name.try_emplace(ap.ssid, chosen.size());
        if (inserted)
            chosen.push_back(&ap);
        else if (ap.strength > chosen[it->second]->strength)
            chosen[it->second] = &ap;
    }
    // Must be stable, since equal strengths keep the order of first appearance. A at 40, B at 70
    // and A at 70 end as A, B, because A still holds position 0.
    std::stable_sort(chosen.begin(), chosen.end(),
                     [](const AccessPoint* a, const AccessPoint* b) { return a->strength > b->strength; });
    std::vector<WifiNetwork> networks;
    networks.reserve(chosen.size());
    for (const AccessPoint* ap : chosen) {
        // Caps the number so the text never exceeds "100%". The explicit template argument is
        // needed because a uint8_t and an int would not deduce to one type.
        const unsigned percent = std::min<unsigned>(ap->strength, 100);
        // The values follow the field order of WifiNetwork: ssid, signal, security. Decoding this
        // late means two names with different invalid bytes stay separate records even if they
        // read the same.
        networks.push_back({text::decode_utf8_lossy(ap->ssid), std::to_string(percent) + "%",
                            security_label(ap->flags, ap->wpa_flags, ap->rsn_flags)});
    }
    return networks;
}

namespace {

// Indexed by NMDeviceStateReason.
constexpr std::array<std::string_view, 68> kDeviceReasons = {
    "no reason given",
    "unknown error",
    "the device is now managed",
    "the device is now unmanaged",
    "the device could not be readied for configuration",
    "IP configuration could not be reserved (no available address, timeout, etc.)",
    "the IP configuration is no longer valid",
    "secrets were required, but not provided",
    "the Wi-Fi supplicant disconnected",
    "the Wi-Fi supplicant's configuration failed",
    "the Wi-Fi supplicant failed",
    "the Wi-Fi supplicant took too long to authenticate",
    "the PPP service failed to start",
    "the PPP service disconnected",
    "the PPP session failed",
    "the DHCP client failed to start",
    "the DHCP client error",
    "the DHCP client failed",
    "the shared connection service failed to start",
    "the shared connection service failed",
    "the AutoIP service failed to start",
    "the AutoIP service error",
    "the AutoIP service failed",
    "the line is busy",
    "no dial tone",
    "no carrier could be established",
    "the dialing request timed out",
    "the dialing attempt failed",
    "the modem initialization failed",
    "the GSM APN could not be selected",
    "the GSM network is not searching",
    "the GSM network registration was denied",
    "the GSM network registration timed out",
    "the GSM network registration failed",
    "the GSM PIN check failed",
    "the device firmware is missing",
    "the device was removed",
    "NetworkManager went to sleep",
    "the connection profile was removed",
    "the device was disconnected by the user or a client",
    "the carrier or link changed",
    "an existing connection of the device was assumed",
    "the Wi-Fi supplicant is now available",
    "the modem could not be found",
    "the Bluetooth connection failed or timed out",
    "the GSM modem's SIM card is not inserted",
    "the GSM modem's SIM PIN is required",
    "the GSM modem's SIM PUK is required",
    "the GSM modem's SIM is wrong",
    "the InfiniBand device does not support connected mode",
    "a dependency of the connection failed",
    "a problem with the RFC 2684 Ethernet over ADSL bridge",
    "ModemManager is unavailable",
    "the Wi-Fi network could not be found",
    "a secondary connection of the base connection failed",
    "DCB or FCoE setup failed",
    "teamd control failed",
    "the modem failed or is no longer available",
    "the modem is now ready and available",
    "the SIM PIN was incorrect",
    "a new connection activation was enqueued",
    "the device's parent changed",
    "the device parent's management changed",
    "the Open vSwitch database could not be reached",
    "a duplicate IP address was detected",
    "the selected IP method is not supported",
    "configuring SR-IOV parameters failed",
    "the Wi-Fi P2P peer could not be found",
};

// Indexed by NMActiveConnectionStateReason.
constexpr std::array<std::string_view, 15> kActiveConnectionReasons = {
    "the reason is unknown",
    "no reason was given",
    "the user disconnected it",
    "the device it was using was disconnected",
    "the service providing the VPN connection was stopped",
    "the IP configuration was invalid",
    "the connection attempt to the VPN service timed out",
    "starting the service providing the VPN connection timed out",
    "starting the service providing the VPN connection failed",
    "the necessary secrets were not provided",
    "authentication to the server failed",
    "the connection profile was deleted",
    "the controller connection failed to activate",
    "the software device link could not be created",
    "the device it depended on disappeared",
};

// Takes the table size as a parameter so that both tables share one bounds check.
template <std::size_t N>
std::string reason_text(const std::array<std::string_view, N>& table, std::uint32_t reason) {
    // The code is unsigned, so an upper bound is enough. In the device table 67 is the last entry
    // and 68 gives "reason 68".
    if (reason < table.size()) return std::string(table[reason]);
    return "reason " + std::to_string(reason);
}

}  // namespace

std::string device_state_reason_text(std::uint32_t reason) {
    return reason_text(kDeviceReasons, reason);
}

// The two numberings are unrelated, so a code must go to its own function: 9 means missing secrets
// here, but a failed supplicant configuration for a device.
std::string active_connection_reason_text(std::uint32_t reason) {
    return reason_text(kActiveConnectionReasons, reason);
}

}  // namespace glow
