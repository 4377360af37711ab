#pragma once

// One direction of the browser's DevTools pipe, as an Asio stream that can be awaited.
#ifdef _WIN32
#include <asio/windows/stream_handle.hpp>
namespace glow::devtools {
// An overlapped pipe handle (anonymous pipes cannot be awaited on Windows).
using PipeStream = asio::windows::stream_handle;
}  // namespace glow::devtools
#else
#include <asio/posix/stream_descriptor.hpp>
namespace glow::devtools {
using PipeStream = asio::posix::stream_descriptor;
}  // namespace glow::devtools
#endif
