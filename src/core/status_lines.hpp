#pragma once

#include <functional>
#include <string_view>

namespace glow {

// Where the lifecycle steps write their status lines: progress to `out`, failures to `err`. Each
// call carries one whole line, line feed included.
struct StatusLines {
    std::function<void(std::string_view)> out;
    std::function<void(std::string_view)> err;
};

}  // namespace glow
