#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace glow::win32 {

// UTF-8 <-> UTF-16 at the Win32 boundary. Invalid input becomes U+FFFD.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The system's text for an error code, then " (os error N)".
std::string os_error_text(DWORD code);
inline std::string last_os_error_text() { return os_error_text(GetLastError()); }

}  // namespace glow::win32
