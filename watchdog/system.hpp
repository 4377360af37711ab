#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "supervisor.hpp"

namespace glow::watchdog {

// The operating system as the supervisor uses it (system_linux.cpp or system_win32.cpp).
std::unique_ptr<System> make_system();

#ifdef _WIN32
// UTF-16 to UTF-8, for the command-line arguments.
std::string narrow(std::wstring_view utf16);
#endif

}  // namespace glow::watchdog
