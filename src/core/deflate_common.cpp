#include "core/deflate.hpp"

namespace glow::deflate {

std::uint32_t adler32_combine(std::uint32_t adler_a, std::uint32_t adler_b, std::uint64_t length_b) {
    // With A's sums as the starting point, every byte of B adds (s1_A - 1) more to s2:
    //   s1 = s1_A + s1_B - 1,  s2 = s2_A + s2_B + length_B * (s1_A - 1)   (all mod 65521)
    constexpr std::uint64_t base = 65521;
    const std::uint64_t s1a = adler_a & 0xFFFF, s2a = adler_a >> 16;
    const std::uint64_t s1b = adler_b & 0xFFFF, s2b = adler_b >> 16;
    const std::uint64_t s1 = (s1a + s1b + base - 1) % base;
    const std::uint64_t s2 = (s2a + s2b + (length_b % base) * ((s1a + base - 1) % base)) % base;
    return static_cast<std::uint32_t>((s2 << 16) | s1);
}

}  // namespace glow::deflate
