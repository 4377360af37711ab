#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace glow {

// Windows passes a child one command-line string, which the child's C runtime splits back into
// argv. These quote each argument so that the split gives exactly the strings we passed: spaces,
// tabs, quotes, backslashes and a trailing backslash all survive, and nothing can add arguments.

// Appends one argument, quoted only when it needs it.
void append_quoted_argument(std::wstring& command_line, std::wstring_view argument);

// The program followed by the arguments, each quoted, separated by single spaces.
std::wstring build_command_line(std::wstring_view program, std::span<const std::wstring> arguments);

// The C runtime's split of a command line, for tests and for reading our own command line.
std::vector<std::wstring> split_command_line(std::wstring_view command_line);

}  // namespace glow
