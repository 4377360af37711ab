#pragma once

#include <string>
#include <string_view>

// A text as a JSON string, quotes included, as nlohmann::json writes it (no \u escapes above
// U+001F; text that is not UTF-8 gets U+FFFD where it breaks), without its byte-at-a-time
// serialiser: answers of many megabytes are mostly runs that need no escape, copied whole.
namespace glow {

void append_json_string(std::string& out, std::string_view text);
std::string json_string(std::string_view text);

}  // namespace glow
