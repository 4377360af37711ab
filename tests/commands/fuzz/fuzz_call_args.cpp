#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "check.hpp"
#include "core/call_args.hpp"

// connect_to_wifi's argument decoding on any payload: it never throws, a success carries exactly
// the two strings of the JSON object, and a failure names the key that stopped it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    glow::Payload payload;
    payload.kind = (data[0] & 1) != 0 ? glow::Payload::Kind::bytes : glow::Payload::Kind::json;
    payload.data.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto decoded = glow::call_args::connect_to_wifi(payload);
    if (decoded.ok()) {
        GLOW_CHECK(payload.kind == glow::Payload::Kind::json);
        const auto object = nlohmann::json::parse(payload.data, nullptr, false);
        GLOW_CHECK(object.is_object());
        GLOW_CHECK(object.at("ssid").get<std::string>() == decoded->ssid);
        GLOW_CHECK(object.at("password").get<std::string>() == decoded->password);
    } else {
        const std::string& text = decoded.error_text();
        GLOW_CHECK(text.starts_with("invalid args `ssid` for command `connect_to_wifi`: ") ||
                   text.starts_with("invalid args `password` for command `connect_to_wifi`: "));
    }
    return 0;
}
