#pragma once

#include <string>
#include <string_view>

#include "core/call.hpp"
#include "core/result.hpp"

// Decoding of a call's named string arguments, with the texts the page receives on a mistake.
namespace glow::call_args {

// Decodes the string argument `key` of `command`. Failure texts:
//   "invalid args `{key}` for command `{command}`: {inner}", {inner} being one of
//   "command {command} missing required key {key}",
//   "invalid type: {found}, expected a string",
//   "command {command} expected a value for key {key} but the IPC call used a bytes payload".
// Arguments that are not a JSON object (or not JSON at all) hold no keys.
Result<std::string> string_arg(const Payload& payload, std::string_view command, std::string_view key);

struct WifiCredentials {
    std::string ssid;
    std::string password;
};

// connect_to_wifi: ssid first, then password; the first failure ends decoding.
Result<WifiCredentials> connect_to_wifi(const Payload& payload);

}  // namespace glow::call_args
