#pragma once

#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <string>
#include <system_error>

namespace glow::platform {

struct Drained {
    std::string bytes;
    std::error_code error;  // a read error other than the pipe's end
};

// Reads a child's output pipe (a posix stream descriptor or a Windows stream handle) to its end,
// without holding a thread. The end shows up as end-of-file, or on Windows, where the writer's
// last close breaks the pipe, as a broken pipe.
template <typename Pipe>
asio::awaitable<Drained> drain(Pipe& pipe) {
    Drained result;
    char buffer[16384];
    for (;;) {
        std::error_code ec;
        const std::size_t n = co_await pipe.async_read_some(asio::buffer(buffer),
                                                            asio::redirect_error(asio::use_awaitable, ec));
        result.bytes.append(buffer, n);
        if (ec == asio::error::eof || ec == asio::error::broken_pipe) break;
        if (ec) {
            result.error = ec;
            break;
        }
    }
    co_return result;
}

}  // namespace glow::platform
