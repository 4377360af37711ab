#include "core/self_path.hpp"

namespace glow::self_path {

std::optional<std::string_view> replaced_file_path(std::string_view link_text) {
    if (!link_text.ends_with(kDeletedMark) || link_text.size() == kDeletedMark.size()) return std::nullopt;
    return link_text.substr(0, link_text.size() - kDeletedMark.size());
}

}  // namespace glow::self_path
