/*
 * Searches a browser's output for known refusal messages and gives the matching explanation as an
 * owned string.
 */
#include "core/browser_refusal.hpp"

#include <array>

namespace glow::browser_refusal {
namespace {

struct Known {
    std::string_view said;  // what the browser logs, exactly
    std::string_view explained;
};

constexpr std::array kKnown{
    Known{"Running as root without --no-sandbox is not supported.", kRootWithSandbox},
};

}  // namespace

std::optional<std::string> explain(std::string_view output) {
    // A substring search, so the message is found amid other log output; the first matching entry
    // wins.
    for (const auto& known : kKnown) {
        if (output.find(known.said) != std::string_view::npos) return std::string(known.explained);
    }
    return std::nullopt;
}

}  // namespace glow::browser_refusal
