/*
 * Turns tables of raw Wi-Fi data into expected results and compares them: flag words become a
 * security label, and a list of access points becomes a sorted list of named networks. The
 * expected values are literal strings, so rewording a label or reason text in the code under test
 * fails here. The tests share nothing but constants and can run in any order. The last two cover
 * the texts for NetworkManager reason numbers and the text form of a UUID.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/uuid_text.hpp"
#include "core/wifi_access_points.hpp"

namespace glow {
namespace {

// Cipher bits that ride along with the key management and never decide the label.
constexpr std::uint32_t kCcmp = 0x8 | 0x80;
constexpr std::uint32_t kTkip = 0x4 | 0x40;
constexpr std::uint32_t kWep = 0x1 | 0x2 | 0x10 | 0x20;
using namespace nm_ap;

TEST(WifiSecurityLabel, MapsNetworkManagerFlagsToTheWindowsVocabulary) {
    struct Case {
        std::uint32_t flags, wpa, rsn;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {0, 0, 0, "Open"},
        {privacy, 0, 0, "WEP"},
        {privacy, kWep, 0, "WPA-Personal"},  // an element with only ciphers counts as a passphrase network
        {privacy, key_mgmt_psk | kTkip, 0, "WPA-Personal"},
        {privacy, 0, key_mgmt_psk | kCcmp, "WPA2-Personal"},
        {privacy, key_mgmt_psk | kTkip, key_mgmt_psk | kCcmp, "WPA2-Personal"},  // RSN decides
        {privacy, 0, key_mgmt_sae | kCcmp, "WPA3-Personal"},
        {privacy, 0, key_mgmt_psk | key_mgmt_sae | kCcmp, "WPA2-Personal"},  // transition: takes WPA2
        {privacy, 0, key_mgmt_802_1x | kCcmp, "WPA2-Enterprise"},
        {privacy, key_mgmt_802_1x | kTkip, 0, "WPA2-Enterprise"},  // WPA version 1 enterprise
        {privacy, 0, key_mgmt_eap_suite_b_192 | kCcmp, "WPA3-Enterprise"},
        {privacy, 0, key_mgmt_eap_suite_b_192 | key_mgmt_802_1x | kCcmp, "WPA3-Enterprise"},
        {privacy, 0, key_mgmt_802_1x | key_mgmt_psk | kCcmp, "WPA2-Enterprise"},
        {privacy, 0, key_mgmt_owe | kCcmp, "Open"},
        {0, 0, key_mgmt_owe_tm, "Open"},
        {privacy, 0, kCcmp, "WPA2-Personal"},
    };
    // std::hex stays in force for the three numbers, so a failed row prints as bit masks that can
    // be matched to the constants.
    for (const auto& c : cases)
        EXPECT_EQ(security_label(c.flags, c.wpa, c.rsn), c.expected)
            << std::hex << c.flags << " " << c.wpa << " " << c.rsn;
}

// Merging goes by name, with the empty name exempt, and the result is sorted by falling signal.
// Three "Office" entries at 35, 91 and 60 leave one record with 91% and the label of that entry,
// not a mix of the three.
TEST(WifiNetworksFromAccessPoints, OneRecordPerNameStrongestFirst) {
    const std::uint32_t wpa2 = key_mgmt_psk | kCcmp;
    struct Case {
        const char* what;
        // Each access point is written as name, signal, flags, wpa, rsn.
        std::vector<AccessPoint> access_points;
        std::vector<WifiNetwork> expected;
    };
    // Two rows depend on the order of steps. "caf\xC3\xA9" and "caf\xE9" stay apart because names
    // are compared before invalid bytes are replaced. "over" (255) comes before "full" (100)
    // although it was reported later and both print "100%", so sorting uses the raw signal and the
    // cap applies to the text.
    const std::vector<Case> cases = {
        {"nothing seen", {}, {}},
        {"duplicate names merge to the strongest, its security with it",
         {{"Office", 35, privacy, 0, wpa2},
          {"Office", 91, privacy, 0, key_mgmt_sae},
          {"Office", 60, 0, 0, 0}},
         {{"Office", "91%", "WPA3-Personal"}}},
        {"each hidden access point is its own record",
         {{"", 20, privacy, 0, wpa2}, {"", 40, 0, 0, 0}, {"Lobby", 30, 0, 0, 0}},
         {{"", "40%", "Open"}, {"Lobby", "30%", "Open"}, {"", "20%", "WPA2-Personal"}}},
        {"equal signals keep the reported order",
         {{"b", 50, 0, 0, 0}, {"a", 50, 0, 0, 0}, {"c", 70, 0, 0, 0}},
         {{"c", "70%", "Open"}, {"b", "50%", "Open"}, {"a", "50%", "Open"}}},
        {"names are UTF-8 with U+FFFD for invalid bytes, merged by their bytes",
         {{"caf\xC3\xA9", 10, 0, 0, 0}, {"caf\xE9", 12, 0, 0, 0}, {"\xFF\xFE", 5, 0, 0, 0}},
         {{"caf\xEF\xBF\xBD", "12%", "Open"},
          {"caf\xC3\xA9", "10%", "Open"},
          {"\xEF\xBF\xBD\xEF\xBF\xBD", "5%", "Open"}}},
        {"signal bounds",
         {{"zero", 0, 0, 0, 0}, {"full", 100, 0, 0, 0}, {"over", 255, 0, 0, 0}},
         {{"over", "100%", "Open"}, {"full", "100%", "Open"}, {"zero", "0%", "Open"}}},
        {"a name with a NUL byte stays whole",
         {{std::string("a\0b", 3), 9, 0, 0, 0}},
         {{std::string("a\0b", 3), "9%", "Open"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(networks_from_access_points(c.access_points), c.expected) << c.what;
}

// 67 and 68 mark the edge of the known device reasons: the first has a text, the next falls back
// to its number. 4000000000 does not fit a signed 32-bit integer, so the fallback must print it as
// unsigned.
TEST(NetworkManagerReasons, TextsForKnownNumbersAndTheNumberOtherwise) {
    EXPECT_EQ(device_state_reason_text(7), "secrets were required, but not provided");
    EXPECT_EQ(device_state_reason_text(53), "the Wi-Fi network could not be found");
    EXPECT_EQ(device_state_reason_text(67), "the Wi-Fi P2P peer could not be found");
    EXPECT_EQ(device_state_reason_text(68), "reason 68");
    EXPECT_EQ(active_connection_reason_text(9), "the necessary secrets were not provided");
    EXPECT_EQ(active_connection_reason_text(14), "the device it depended on disappeared");
    EXPECT_EQ(active_connection_reason_text(4000000000U), "reason 4000000000");
}

TEST(UuidText, UpperCaseEightFourFourFourTwelve) {
    const std::array<std::uint8_t, 16> ascending = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                                    0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    EXPECT_EQ(uuid_text(ascending), "00112233-4455-6677-8899-AABBCCDDEEFF");
    // The empty braces make an array of sixteen zero bytes, which shows that leading zeros of each
    // group are kept.
    EXPECT_EQ(uuid_text({}), "00000000-0000-0000-0000-000000000000");
}

}  // namespace
}  // namespace glow
