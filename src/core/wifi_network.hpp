#pragma once

#include <string>

namespace glow {

// One visible network of a Wi-Fi scan. On the wire: {"ssid", "signal", "security"}, in this order.
struct WifiNetwork {
    std::string ssid;
    std::string signal;    // as the tool prints it, percent sign included
    std::string security;  // the tool's authentication label
    friend bool operator==(const WifiNetwork&, const WifiNetwork&) = default;
};

}  // namespace glow
