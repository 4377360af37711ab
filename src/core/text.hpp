#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Turning a tool's raw output into text and lines.
namespace glow::text {

// Decodes bytes as UTF-8. Every maximal subpart of an ill-formed sequence becomes one U+FFFD, as
// Unicode and the WHATWG decoder do; decoding never fails. The result is valid UTF-8.
std::string decode_utf8_lossy(std::string_view bytes);

// What a lead byte of well-formed UTF-8 promises: the sequence's length in bytes, and the range the
// byte after it must fall in (Table 3-7 of the Unicode standard; later continuation bytes are always
// 80..BF). nullopt for an ASCII byte, a continuation byte or a byte that never starts a sequence.
struct Utf8Lead {
    std::size_t length;
    unsigned char second_low;
    unsigned char second_high;
};
std::optional<Utf8Lead> utf8_lead(unsigned char lead);

// Whether a code point has the Unicode White_Space property.
bool is_white_space(char32_t code_point);

// Removes White_Space characters from both ends. The input must be valid UTF-8.
std::string_view trim(std::string_view utf8);

// Lines end at each line feed; one carriage return right before it goes with it. A last piece
// without a line feed is a line; nothing after a final line feed is.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace glow::text
