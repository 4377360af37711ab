/*
 * Feeds arbitrary bytes to device_id_from_output and checks that the id, possibly empty, is valid
 * UTF-8, trimmed and on one line.
 */
#include <cstdint>
#include <string>

#include "check.hpp"
#include "core/tool_output.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view output(reinterpret_cast<const char*>(data), size);
    const std::string id = glow::device_id_from_output(output);
    GLOW_CHECK(valid_utf8(id));
    GLOW_CHECK(trimmed(id));
    GLOW_CHECK(id.find('\n') == std::string::npos);
    return 0;
}
