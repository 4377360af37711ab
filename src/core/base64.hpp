#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace glow {

// Standard Base64 (RFC 4648 alphabet), "=" padding, one line. Appends to `out`.
void append_base64(std::string& out, std::span<const std::uint8_t> bytes);

}  // namespace glow
