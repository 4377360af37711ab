#include "core/call.hpp"

#include <nlohmann/json.hpp>

namespace glow {

Answer success_answer(std::string json_value) {
    return Answer{true, std::move(json_value)};
}

Answer failure_answer(const std::string& text) {
    // Replacement keeps a text with broken UTF-8 (a tool's raw output, say) answerable.
    return Answer{false, nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

}  // namespace glow
