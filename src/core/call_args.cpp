/*
 * Reads named string arguments out of a page call's payload and words the errors for the page.
 * string_arg does the decoding for one key, using describe for the type it found and wrap for the
 * common prefix, and connect_to_wifi calls it once per field.
 */
#include "core/call_args.hpp"

#include <nlohmann/json.hpp>

namespace glow::call_args {
namespace {

// Scalars are shown with their value, containers by type only, which keeps the error short
// whatever the page sent.
std::string describe(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return "a boolean (" + value.dump() + ")";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_float:
            return "a number (" + value.dump() + ")";
        case nlohmann::json::value_t::array:
            return "an array";
        case nlohmann::json::value_t::object:
            return "an object";
        default:
            return "a value that is not a string";
    }
}

Error wrap(std::string_view command, std::string_view key, const std::string& inner) {
    return make_error("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                      "`: " + inner);
}

}  // namespace

Result<std::string> string_arg(const Payload& payload, std::string_view command, std::string_view key) {
    // Bytes are refused before parsing, even if they happen to hold valid JSON.
    if (payload.kind == Payload::Kind::bytes) {
        return wrap(command, key,
                    "command " + std::string(command) + " expected a value for key " + std::string(key) +
                        " but the IPC call used a bytes payload");
    }
    // With exceptions off, broken JSON yields a discarded value. That is not an object, so it ends
    // as a missing key just below.
    const auto args = nlohmann::json::parse(payload.data, nullptr, /*allow_exceptions=*/false);
    const auto missing = [&] {
        return wrap(command, key,
                    "command " + std::string(command) + " missing required key " + std::string(key));
    };
    if (!args.is_object()) return missing();
    const auto found = args.find(key);
    if (found == args.end()) return missing();
    // For {"ssid": 5} the inner text is "invalid type: a number (5), expected a string". An empty
    // string is a string and is accepted; a null is not.
    if (!found->is_string())
        return wrap(command, key, "invalid type: " + describe(*found) + ", expected a string");
    return found->get<std::string>();
}

// The payload is parsed anew for each argument. If both are bad, the page hears about ssid only.
Result<WifiCredentials> connect_to_wifi(const Payload& payload) {
    constexpr std::string_view kCommand = "connect_to_wifi";
    auto ssid = string_arg(payload, kCommand, "ssid");
    if (!ssid) return ssid.error();
    auto password = string_arg(payload, kCommand, "password");
    if (!password) return password.error();
    return WifiCredentials{std::move(ssid).value(), std::move(password).value()};
}

}  // namespace glow::call_args
