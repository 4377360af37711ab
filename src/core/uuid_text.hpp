#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace glow {

// 16 bytes as an upper-case 8-4-4-4-12 UUID, bytes in order (the way an SMBIOS UUID is shown).
std::string uuid_text(const std::array<std::uint8_t, 16>& bytes);

}  // namespace glow
