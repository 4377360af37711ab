/*
 * Reads an identifier or a list of networks out of the text that command-line tools print. Both
 * functions decode the bytes first, then split and trim, and copy what they keep into strings of
 * their own. Output that doesn't fit gives an empty or shorter result, not an error.
 */
#include "core/tool_output.hpp"

#include "core/text.hpp"

namespace glow {

std::string device_id_from_output(std::string_view raw_output) {
    const std::string decoded = text::decode_utf8_lossy(raw_output);
    const auto lines = text::split_lines(decoded);
    if (lines.size() < 2) return {};
    // The copy is needed because the lines are views into decoded, which ends with this function.
    return std::string(text::trim(lines[1]));
}

std::vector<WifiNetwork> parse_wifi_listing(std::string_view raw_output) {
    const std::string decoded = text::decode_utf8_lossy(raw_output);
    std::vector<WifiNetwork> networks;
    for (const std::string_view raw_line : text::split_lines(decoded)) {
        const std::string_view line = text::trim(raw_line);
        // Shorter than the shortest label, "SSID", so it can't match.
        if (line.size() < 4) continue;
        // Prefix tests on the trimmed line: "BSSID 1 : …" never counts as an SSID line.
        enum class Label { ssid, signal, authentication, other };
        Label label = Label::other;
        if (line.starts_with("SSID"))
            label = Label::ssid;
        else if (line.starts_with("Signal"))
            label = Label::signal;
        else if (line.starts_with("Authentication"))
            label = Label::authentication;
        if (label == Label::other) continue;

        // Cuts at the first colon only, so "SSID 1 : a:b" gives the name "a:b".
        const std::size_t colon = line.find(':');
        const bool has_value = colon != std::string_view::npos;
        const std::string value = has_value ? std::string(text::trim(line.substr(colon + 1))) : std::string();

        if (label == Label::ssid) {
            // An SSID line without a value still opens a record, with an empty name; otherwise the
            // next Signal line would overwrite the previous network.
            networks.push_back(WifiNetwork{value, {}, {}});
        } else if (has_value && !networks.empty()) {
            // Lines before the first SSID line have no record to change and are dropped.
            (label == Label::signal ? networks.back().signal : networks.back().security) = value;
        }
    }
    return networks;
}

}  // namespace glow
