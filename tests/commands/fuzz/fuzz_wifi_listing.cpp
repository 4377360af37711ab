/*
 * Parses arbitrary bytes as a network listing and checks the number of records against a separate
 * count of SSID lines, then checks the text of each field.
 */
#include <cstdint>
#include <string>

#include "check.hpp"
#include "core/tool_output.hpp"

// Every record comes from one SSID line; its fields are valid, trimmed, single-line text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view output(reinterpret_cast<const char*>(data), size);
    const auto networks = glow::parse_wifi_listing(output);
    std::size_t ssid_lines = 0;
    const std::string decoded = glow::text::decode_utf8_lossy(output);
    for (const auto line : glow::text::split_lines(decoded)) {
        // A "BSSID" line starts with B after trimming and is not counted, while a bare "SSID" is.
        if (glow::text::trim(line).starts_with("SSID")) ++ssid_lines;
    }
    GLOW_CHECK(networks.size() == ssid_lines);
    for (const auto& network : networks) {
        for (const std::string* field : {&network.ssid, &network.signal, &network.security}) {
            GLOW_CHECK(valid_utf8(*field));
            GLOW_CHECK(trimmed(*field));
            GLOW_CHECK(field->find('\n') == std::string::npos);
        }
    }
    return 0;
}
