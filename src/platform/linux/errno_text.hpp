#pragma once

#include <cstring>
#include <string>

namespace glow::posix {

// The system's text for an errno value, then " (os error N)", as the Windows side words it.
inline std::string errno_text(int code) {
    char buffer[256];
    const char* text = strerror_r(code, buffer, sizeof buffer);  // GNU variant: may not use buffer
    return std::string(text) + " (os error " + std::to_string(code) + ")";
}

}  // namespace glow::posix
