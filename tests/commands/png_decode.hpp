#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace glow::test {

// A PNG read back for checks: chunk layout verified (CRCs, order), zlib stream inflated with
// zlib, row filters undone. Only 8-bit RGBA without interlace, which is all the shell writes.
struct DecodedPng {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t bit_depth = 0;
    std::uint8_t colour_type = 0;
    std::vector<std::uint8_t> rgba;
    std::string error;  // empty when the file was read
};

DecodedPng decode_png(const std::vector<std::uint8_t>& file);
std::vector<std::uint8_t> decode_base64(const std::string& text);  // empty on bad input

}  // namespace glow::test
