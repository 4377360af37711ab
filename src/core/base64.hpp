#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Standard Base64 (RFC 4648 alphabet), "=" padding, one line: the screenshot's data URL and the
// binary bodies of the DevTools protocol.
namespace glow {

// Appends the encoded bytes to `out`.
void append_base64(std::string& out, std::span<const std::uint8_t> bytes);

std::string base64_encode(std::string_view bytes);

// nullopt for anything but canonical padded Base64: no blanks or line breaks, no missing padding,
// no set bits below the last whole byte.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace glow
