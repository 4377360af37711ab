#include "core/json_string.hpp"

#include "core/text.hpp"

#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>

namespace glow {
namespace {

constexpr std::uint64_t kEveryByte(std::uint8_t byte) {
    return 0x0101010101010101ULL * byte;
}

// Whether any of eight bytes needs more than a copy: not ASCII, a control character, a quote or a
// backslash. Eight bytes are tested at once (megabytes of a data URL are nothing but plain ones).
bool needs_attention(std::uint64_t word) {
    const std::uint64_t high = kEveryByte(0x80);
    const auto has_zero = [high](std::uint64_t x) { return (x - kEveryByte(0x01)) & ~x & high; };
    const std::uint64_t below_space = (word - kEveryByte(0x20)) & ~word & high;
    return ((word & high) | below_space | has_zero(word ^ kEveryByte('"')) |
            has_zero(word ^ kEveryByte('\\'))) != 0;
}

std::uint64_t word_at(const char* bytes) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

std::size_t escaped_length(unsigned char c) {
    if (c == '"' || c == '\\') return 2;
    if (c >= 0x20) return 1;
    switch (c) {
        case '\b':
        case '\f':
        case '\n':
        case '\r':
        case '\t':
            return 2;
        default:
            return 6;  // \u00XX
    }
}

// The length of the text as a JSON string, quotes included, when it is well-formed UTF-8 as the
// JSON writer accepts it (no overlong forms, no surrogates, nothing above U+10FFFF); nullopt
// otherwise. Knowing it, the text is written into memory reserved once.
std::optional<std::size_t> quoted_length(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t length = 2;
    std::size_t i = 0;
    while (i < size) {
        if (size - i >= 8 && !needs_attention(word_at(text.data() + i))) {
            length += 8;
            i += 8;
            continue;
        }
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            length += escaped_length(lead);
            ++i;
            continue;
        }
        const auto sequence = text::utf8_lead(lead);
        if (!sequence || size - i < sequence->length) return std::nullopt;
        if (bytes[i + 1] < sequence->second_low || bytes[i + 1] > sequence->second_high) return std::nullopt;
        for (std::size_t k = 2; k < sequence->length; ++k) {
            if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF) return std::nullopt;
        }
        length += sequence->length;
        i += sequence->length;
    }
    return length;
}

void append_escape(std::string& out, unsigned char c) {
    switch (c) {
        case '"':
            out += "\\\"";
            return;
        case '\\':
            out += "\\\\";
            return;
        case '\b':
            out += "\\b";
            return;
        case '\f':
            out += "\\f";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        default:
            break;
    }
    constexpr std::string_view digits = "0123456789abcdef";
    out += "\\u00";
    out += digits[c >> 4];
    out += digits[c & 0x0F];
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    const auto length = quoted_length(text);
    if (!length) {
        out +=
            nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return;
    }
    // Room for a few closing bytes too, which callers add after the text.
    if (out.capacity() < out.size() + *length) out.reserve(out.size() + *length + 64);
    out += '"';
    std::size_t run = 0;  // start of the bytes not yet copied
    std::size_t i = 0;
    while (i < text.size()) {
        if (text.size() - i >= 8 && !needs_attention(word_at(text.data() + i))) {
            i += 8;
            continue;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == '"' || c == '\\') {
            out.append(text.data() + run, i - run);
            append_escape(out, c);
            run = i + 1;
        }
        ++i;
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

std::string json_string(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

}  // namespace glow
