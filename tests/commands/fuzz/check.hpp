/*
 * Gives the fuzz targets a check that aborts the process when a property fails, and two predicates
 * for decoded text: well-formed UTF-8, and no whitespace left to trim.
 */
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/text.hpp"

// A failed property is a crash, which is what libFuzzer reports.
#define GLOW_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)

// Well-formed UTF-8, checked independently of the decoder (Unicode Table 3-7).
inline bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
        const unsigned char c = b(i);
        std::size_t n = 0;
        // n counts the continuation bytes, and lo to hi bounds the first of them; later ones use
        // 80 to BF. The narrowed ranges reject overlong forms (E0 80), surrogates (ED A0) and
        // values above U+10FFFF (F4 90).
        unsigned char lo = 0x80, hi = 0xBF;
        if (c < 0x80)
            n = 0;
        else if (c >= 0xC2 && c <= 0xDF)
            n = 1;
        else if (c == 0xE0)
            n = 2, lo = 0xA0;
        else if (c >= 0xE1 && c <= 0xEC)
            n = 2;
        else if (c == 0xED)
            n = 2, hi = 0x9F;
        else if (c >= 0xEE && c <= 0xEF)
            n = 2;
        else if (c == 0xF0)
            n = 3, lo = 0x90;
        else if (c >= 0xF1 && c <= 0xF3)
            n = 3;
        else if (c == 0xF4)
            n = 3, hi = 0x8F;
        else
            return false;
        // i + n is the index of the last byte needed: a lone C3 gives 0 + 1 >= 1 and fails.
        if (i + n >= s.size()) return false;  // the sequence runs past the end
        for (std::size_t k = 1; k <= n; ++k) {
            const unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
            if (b(i + k) < min || b(i + k) > max) return false;
        }
        i += n + 1;
    }
    return true;
}

// Uses the trim under test, so it shows that trimming again changes nothing.
inline bool trimmed(std::string_view s) {
    return glow::text::trim(s) == s;
}
