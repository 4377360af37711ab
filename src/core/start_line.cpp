#include "core/start_line.hpp"

namespace glow::start_line {

std::string_view rendering_of(const rendering_path::Decision& decision) {
    return decision.shell_sets_policy ? rendering_path::name(decision.path) : kEngineVariableRenders;
}

std::string text(const config::Identity& identity, std::string_view engine, std::string_view rendering) {
    std::string line;
    line.append(identity.product_name)
        .append(" ")
        .append(identity.version)
        .append(" starting: engine ")
        .append(engine)
        .append(", rendering ")
        .append(rendering)
        .append("\n");
    return line;
}

}  // namespace glow::start_line
