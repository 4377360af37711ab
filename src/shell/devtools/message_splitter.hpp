#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace glow::devtools {

// The browser's pipe carries JSON messages, each ended by one NUL byte, with no other framing.
// Reads cut the stream anywhere; this puts the pieces back together.
class MessageSplitter {
public:
    // A message longer than this ends the stream: no browser message comes close, and an endless
    // one must not take all memory.
    static constexpr std::size_t kMaxMessage = std::size_t{256} << 20;

    explicit MessageSplitter(std::size_t max_message = kMaxMessage) : max_message_(max_message) {}

    void feed(std::string_view bytes) {
        buffer_.erase(0, consumed_);  // only the unfinished tail stays
        consumed_ = 0;
        buffer_.append(bytes);
    }

    // The next complete message, without its NUL; nullopt when none is complete yet.
    std::optional<std::string> next();

    // True once the unfinished message has grown beyond the limit.
    [[nodiscard]] bool overflowed() const {
        return buffer_.find('\0', consumed_) == std::string::npos &&
               buffer_.size() - consumed_ > max_message_;
    }

private:
    std::size_t max_message_;
    std::string buffer_;
    std::size_t consumed_ = 0;  // bytes of buffer_ already handed out
};

// The longest command the browser takes, NUL included. Its pipe reader keeps at most 100 MiB of one
// unfinished message and, past that, stops reading the pipe for good while the browser runs on: a
// longer command would cut the shell off from the browser.
inline constexpr std::size_t kMaxCommandMessage = std::size_t{100} << 20;

// One command as written to the pipe, NUL included, around parameters already serialised (a JSON
// object): an answer of many megabytes is written into its message once, not built as a JSON value
// and serialised again.
std::string command_message(std::int64_t id, std::string_view method, std::string_view params_json,
                            std::string_view session_id);

}  // namespace glow::devtools
