#pragma once

#include <asio/any_io_executor.hpp>
#include <functional>
#include <string>
#include <vector>

#include "core/status_lines.hpp"
#include "platform/autostart.hpp"

namespace glow::shell {

// What the setup step may use of the running shell.
struct SetupContext {
    std::vector<std::string> arguments;     // the process's arguments, program name first
    platform::AutostartEntry autostart;     // built with the shell, before the setup step
    asio::any_io_executor workers;          // the async runtime's worker pool
    std::function<void()> request_restart;  // the restart operation; safe from any thread
};

// Login autostart enabled for the current user, with its one line of outcome; true on success.
bool refresh_autostart(const platform::AutostartEntry& entry, const StatusLines& lines);

// Runs once, on the main thread, right after the window exists: refresh login autostart, launch
// the supervisor (unless started by it), start the daily restart check. Never fails.
void run_setup_step(SetupContext context);

}  // namespace glow::shell
