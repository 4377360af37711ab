/*
 * Splits the input into an SSID and a passphrase, builds the profile, and compares its markup and
 * length with a profile built from two empty strings.
 */
#include <algorithm>
#include <cstdint>
#include <string>

#include "check.hpp"
#include "core/wlan_profile.hpp"

namespace {
std::size_t count(std::string_view s, char c) {
    return static_cast<std::size_t>(std::count(s.begin(), s.end(), c));
}
}  // namespace

// Whatever the SSID and passphrase hold, the markup stays the template's: the same number of
// tags, and every ampersand starts one of the five entities.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The first null byte separates the two, so the SSID never holds one but the passphrase may.
    // Without a null byte the whole input is the SSID.
    const std::size_t cut = input.find('\0');
    const std::string_view ssid = input.substr(0, cut);
    const std::string_view password =
        cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
    const std::string document = glow::build_wlan_profile(ssid, password);
    const std::string empty = glow::build_wlan_profile("", "");
    GLOW_CHECK(count(document, '<') == count(empty, '<'));
    GLOW_CHECK(count(document, '>') == count(empty, '>'));
    GLOW_CHECK(count(document, '"') == count(empty, '"'));
    // The SSID appears twice in the document and the passphrase once: SSID "a&" escapes to 6
    // characters and adds 12, and passphrase "x" adds 1.
    GLOW_CHECK(document.size() ==
               empty.size() + 2 * glow::xml_escape(ssid).size() + glow::xml_escape(password).size());
    for (std::size_t at = document.find('&'); at != std::string::npos; at = document.find('&', at + 1)) {
        const std::string_view rest = std::string_view(document).substr(at);
        GLOW_CHECK(rest.starts_with("&amp;") || rest.starts_with("&lt;") || rest.starts_with("&gt;") ||
                   rest.starts_with("&quot;") || rest.starts_with("&apos;"));
    }
    return 0;
}
