#pragma once

#include <string>
#include <string_view>

namespace glow::watchdog {

// The command line of a restarted instance: the program path, then "--no-watchdog".
//
// The C runtime reads the first token of a command line by its own rule: it runs to the first
// space or tab outside double quotes, and backslashes are taken literally. So the path is always
// put in quotes, without escaping anything, which keeps spaces and a trailing backslash intact. A
// double quote cannot appear in a Windows file name, and the program actually started is named
// separately (CreateProcessW's application name), so the line only decides the child's argv.
std::wstring restart_command_line(std::wstring_view program);

}  // namespace glow::watchdog
