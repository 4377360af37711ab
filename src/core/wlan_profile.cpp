/*
 * Builds the XML of a Windows wireless profile for a WPA2 passphrase network from a name and a
 * password. Both values pass through the escaping function before they are joined to the fixed
 * markup, so characters special to XML can't end an element early.
 */
#include "core/wlan_profile.hpp"

namespace glow {

// Looks at each input byte once, so the ampersands it writes are not escaped again: "a&b<" becomes
// "a&amp;b&lt;". Bytes of multi-byte UTF-8 characters match no case and pass through unchanged.
std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string build_wlan_profile(std::string_view ssid, std::string_view password) {
    // Escaped once and used twice, as the profile's own name and as the SSID to join.
    const std::string name = xml_escape(ssid);
    std::string out;
    out += "<?xml version=\"1.0\"?>\n";
    out += "<WLANProfile xmlns=\"http://www.microsoft.com/networking/WLAN/profile/v1\">\n";
    out += "    <name>" + name + "</name>\n";
    out += "    <SSIDConfig>\n";
    out += "        <SSID>\n";
    out += "            <name>" + name + "</name>\n";
    out += "        </SSID>\n";
    out += "    </SSIDConfig>\n";
    out += "    <connectionType>ESS</connectionType>\n";
    out += "    <connectionMode>auto</connectionMode>\n";
    out += "    <MSM>\n";
    out += "        <security>\n";
    out += "            <authEncryption>\n";
    out += "                <authentication>WPA2PSK</authentication>\n";
    out += "                <encryption>AES</encryption>\n";
    out += "                <useOneX>false</useOneX>\n";
    out += "            </authEncryption>\n";
    out += "            <sharedKey>\n";
    out += "                <keyType>passPhrase</keyType>\n";
    // Says that keyMaterial holds the passphrase as plain text, so the returned string contains it
    // readable.
    out += "                <protected>false</protected>\n";
    out += "                <keyMaterial>" + xml_escape(password) + "</keyMaterial>\n";
    out += "            </sharedKey>\n";
    out += "        </security>\n";
    out += "    </MSM>\n";
    out += "</WLANProfile>";
    return out;
}

}  // namespace glow
