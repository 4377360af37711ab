#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/result.hpp"

// Raw deflate, CRC-32 and Adler-32 from the build's compression library (ISA-L's igzip on Linux,
// zlib for the Windows target). Nothing here implements deflate itself.
namespace glow::deflate {

// One raw deflate stream written in steps. A piece that is not the last of its zlib stream ends
// with a sync flush, so its bytes end on a byte boundary and another stream's blocks can follow.
class Stream {
public:
    explicit Stream(bool last_piece);
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Compresses `input`, appending to `out`. `finish` on the last call of this piece.
    Status add(std::span<const std::uint8_t> input, bool finish, std::vector<std::uint8_t>& out);

    struct State;  // the library's stream and work buffers

private:
    std::unique_ptr<State> state_;
    bool last_piece_;
};

std::uint32_t crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes);      // start with 0
std::uint32_t adler32(std::uint32_t adler, std::span<const std::uint8_t> bytes);  // start with 1
// The Adler-32 of A followed by B, from the two sums and the length of B.
std::uint32_t adler32_combine(std::uint32_t adler_a, std::uint32_t adler_b, std::uint64_t length_b);

// First two bytes of the zlib stream that carries the pieces.
inline constexpr std::uint8_t zlib_header[2] = {0x78, 0x01};

}  // namespace glow::deflate
