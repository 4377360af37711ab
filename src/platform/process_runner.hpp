#pragma once

#include <asio/awaitable.hpp>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace glow::platform {

// What a finished tool run left behind.
struct ToolOutcome {
    long long exit_code = 0;  // Linux: exit status, or 128 + signal number; Windows: the exit code
    std::string out;          // raw bytes of standard output
    std::string err;          // raw bytes of standard error
};

// Runs a system tool found by name through the OS's ordinary search (PATH on Linux; the
// CreateProcess search order on Windows), with each argument passed separately and no command
// interpreter, no console window, standard output and error captured, standard input left as it
// is, no time limit. Suspends until the tool has ended and both pipes are drained, without
// holding a thread. The error text, if the tool could not be started or awaited, is the OS's
// description followed by " (os error N)".
asio::awaitable<Result<ToolOutcome>> run_tool(std::string program, std::vector<std::string> args);

}  // namespace glow::platform
