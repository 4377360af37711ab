#pragma once

#include <optional>
#include <string>
#include <string_view>

// The protocol carries binary bodies (served pages, bytes payloads of page calls) as standard
// Base64 with padding.
namespace glow::devtools {

std::string base64_encode(std::string_view bytes);

// nullopt for anything but canonical padded Base64 (no blanks, no missing padding).
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace glow::devtools
