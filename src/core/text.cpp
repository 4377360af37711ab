/*
 * Turns raw bytes into valid UTF-8, then cuts that text into lines and strips white space from its
 * ends. Decoding comes first: trimming walks whole code points and trusts their lead bytes, so it
 * must not see raw bytes. Only decoding makes a new string; the trimmed text and the lines are
 * views into the caller's buffer and last no longer than it does.
 */
#include "core/text.hpp"

#include <cstdint>

namespace glow::text {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Decodes one code point at the front of valid UTF-8 and says how many bytes it took.
char32_t decode_front(std::string_view s, std::size_t& length) {
    // Reads the first byte unconditionally, so the view must not be empty; both loops in trim see
    // to that.
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) {
        length = 1;
        return b0;
    }
    const auto cont = [&](std::size_t i) {
        return static_cast<char32_t>(static_cast<unsigned char>(s[i]) & 0x3F);
    };
    if (b0 < 0xE0) {
        length = 2;
        return (static_cast<char32_t>(b0 & 0x1F) << 6) | cont(1);
    }
    if (b0 < 0xF0) {
        length = 3;
        // For example E2 80 83 gives 0x2000 | 0 | 0x03 = U+2003, a white space character.
        return (static_cast<char32_t>(b0 & 0x0F) << 12) | (cont(1) << 6) | cont(2);
    }
    length = 4;
    return (static_cast<char32_t>(b0 & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
}

// Length of the code point that ends at `end` in valid UTF-8.
std::size_t back_length(std::string_view s, std::size_t end) {
    // Needs end > 0, or the subtraction wraps. The walk then steps back over continuation bytes
    // (10xxxxxx) to the lead byte.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    return end - start;
}

}  // namespace

std::optional<Utf8Lead> utf8_lead(unsigned char lead) {
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) return Utf8Lead{2, 0x80, 0xBF};
    if (lead >= 0xE0 && lead <= 0xEF) {
        // After E0 a second byte below A0 would be overlong; after ED one above 9F would encode a
        // surrogate.
        return Utf8Lead{3, lead == 0xE0 ? std::uint8_t{0xA0} : std::uint8_t{0x80},
                        lead == 0xED ? std::uint8_t{0x9F} : std::uint8_t{0xBF}};
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        // After F0 a second byte below 90 would be overlong; after F4 one above 8F would pass
        // U+10FFFF.
        return Utf8Lead{4, lead == 0xF0 ? std::uint8_t{0x90} : std::uint8_t{0x80},
                        lead == 0xF4 ? std::uint8_t{0x8F} : std::uint8_t{0xBF}};
    }
    return std::nullopt;
}

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    // Only a first guess: one bad byte grows to the three bytes of U+FFFD.
    out.reserve(bytes.size());
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    while (i < n) {
        const unsigned char b0 = at(i);
        if (b0 < 0x80) {
            out += static_cast<char>(b0);
            ++i;
            continue;
        }
        const auto lead = utf8_lead(b0);
        if (!lead) {
            out += replacement;  // a stray continuation byte or a byte that never starts a sequence
            ++i;
            continue;
        }
        std::size_t taken = 1;
        bool complete = true;
        for (std::size_t k = 0; k + 1 < lead->length; ++k) {
            if (i + taken >= n) {
                complete = false;
                break;
            }
            const unsigned char b = at(i + taken);
            const unsigned char min = k == 0 ? lead->second_low : 0x80;
            const unsigned char max = k == 0 ? lead->second_high : 0xBF;
            // The byte that breaks a sequence is not counted in taken, so it is decoded afresh. E2
            // 82 41 gives one U+FFFD for the first two bytes, then "A".
            if (b < min || b > max) {
                complete = false;
                break;
            }
            ++taken;
        }
        if (complete) {
            out.append(bytes.substr(i, taken));
        } else {
            out += replacement;  // the maximal subpart, however long, is one replacement
        }
        i += taken;
    }
    return out;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t length = 0;
        if (!is_white_space(decode_front(s.substr(begin), length))) break;
        begin += length;
    }
    std::size_t end = s.size();
    // Stopping at begin keeps an all-white-space text from being walked twice; it gives an empty
    // view.
    while (end > begin) {
        const std::size_t length = back_length(s, end);
        std::size_t ignored = 0;
        if (!is_white_space(decode_front(s.substr(end - length), ignored))) break;
        end -= length;
    }
    return s.substr(begin, end - begin);
}

std::vector<std::string_view> split_lines(std::string_view s) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < s.size()) {
        const std::size_t lf = s.find('\n', start);
        if (lf == std::string_view::npos) {
            lines.push_back(s.substr(start));
            break;
        }
        std::size_t end = lf;
        // The end > start test keeps an empty line from looking at the byte before it. "a\r\n\nb"
        // gives "a", "" and "b".
        if (end > start && s[end - 1] == '\r') --end;
        lines.push_back(s.substr(start, end - start));
        start = lf + 1;
    }
    return lines;
}

}  // namespace glow::text
