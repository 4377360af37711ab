/*
 * Writes each byte as two hex digits, high half first, with hyphens before bytes 4, 6, 8 and 10,
 * giving 36 characters.
 */
#include "core/uuid_text.hpp"

namespace glow {

std::string uuid_text(const std::array<std::uint8_t, 16>& bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xF];
    }
    return text;
}

}  // namespace glow
