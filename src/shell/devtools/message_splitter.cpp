#include "shell/devtools/message_splitter.hpp"

namespace glow::devtools {

std::optional<std::string> MessageSplitter::next() {
    const auto end = buffer_.find('\0', consumed_);
    if (end == std::string::npos) return std::nullopt;
    std::string message = buffer_.substr(consumed_, end - consumed_);
    consumed_ = end + 1;
    return message;
}

}  // namespace glow::devtools
