#pragma once

#include <cstring>
#include <string>
#include <system_error>

// The one place that words an errno value. strerror_r, because these texts are made on worker
// threads as well (std::strerror may share one buffer between threads).
namespace glow::posix {

// The system's text for an errno value, alone.
inline std::string system_text(int code) {
    char buffer[256];
    const char* text = strerror_r(code, buffer, sizeof buffer);  // GNU variant: may not use buffer
    return text;
}

// The system's text for an errno value, then " (os error N)", as the Windows side words it.
inline std::string errno_text(int code) {
    return system_text(code) + " (os error " + std::to_string(code) + ")";
}

// The same form for a failure that arrives as an error code (an Asio operation's, for example).
inline std::string error_code_text(const std::error_code& failure) {
    return failure.message() + " (os error " + std::to_string(failure.value()) + ")";
}

}  // namespace glow::posix
