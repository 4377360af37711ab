#include <cstdint>
#include <string>

#include "check.hpp"

// Decoding always yields valid UTF-8, leaves valid input as it is, and trimming stays inside it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string decoded = glow::text::decode_utf8_lossy(input);
    GLOW_CHECK(valid_utf8(decoded));
    if (valid_utf8(input)) GLOW_CHECK(decoded == input);
    GLOW_CHECK(glow::text::decode_utf8_lossy(decoded) == decoded);
    const std::string_view trimmed_text = glow::text::trim(decoded);
    GLOW_CHECK(valid_utf8(trimmed_text));
    GLOW_CHECK(trimmed(trimmed_text));
    for (const std::string_view line : glow::text::split_lines(decoded))
        GLOW_CHECK(line.find('\n') == std::string_view::npos);
    return 0;
}
