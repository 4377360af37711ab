/*
 * Cuts the browser's NUL-ended stream into messages and builds commands framed the same way.
 */
#include "shell/devtools/message_splitter.hpp"

#include "core/json_string.hpp"

namespace glow::devtools {

std::optional<std::string> MessageSplitter::next() {
    const auto end = buffer_.find('\0', consumed_);
    if (end == std::string::npos) return std::nullopt;
    std::string message = buffer_.substr(consumed_, end - consumed_);
    // Only the offset moves here; feed() erases the handed-out bytes, so draining several messages
    // does not shift the buffer each time.
    consumed_ = end + 1;
    return message;
}

std::string command_message(std::int64_t id, std::string_view method, std::string_view params_json,
                            std::string_view session_id) {
    std::string out;
    out.reserve(params_json.size() + method.size() + session_id.size() + 64);
    out += "{\"id\":";
    out += std::to_string(id);
    out += ",\"method\":";
    append_json_string(out, method);
    out += ",\"params\":";
    out += params_json;
    // An empty session leaves the key out, which addresses the browser itself.
    if (!session_id.empty()) {
        out += ",\"sessionId\":";
        append_json_string(out, session_id);
    }
    out += "}";
    out.push_back('\0');
    return out;
}

}  // namespace glow::devtools
