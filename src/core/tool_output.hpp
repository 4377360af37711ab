#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/wifi_network.hpp"

// What the device commands read from the system tools' standard output (raw bytes in).
namespace glow {

// The identifier line of `wmic csproduct get uuid`: the second line, trimmed; empty when the
// output has fewer than two lines.
std::string device_id_from_output(std::string_view raw_output);

// The networks of `netsh wlan show networks mode=bssid`, one record per SSID line in listing
// order. Signal and Authentication lines set the latest record's fields; the last one wins.
std::vector<WifiNetwork> parse_wifi_listing(std::string_view raw_output);

}  // namespace glow
