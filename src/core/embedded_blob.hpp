#pragma once

#include <cstddef>
#include <span>

namespace glow::embedded {

// Bytes compiled into the program at build time (see cmake/Embed.cmake).
struct Blob {
    const unsigned char* data;
    std::size_t size;        // stored size
    std::size_t plain_size;  // size after decompression
    bool brotli;             // stored Brotli-compressed

    [[nodiscard]] std::span<const unsigned char> bytes() const { return {data, size}; }
};

}  // namespace glow::embedded
