#pragma once

#include "core/status_lines.hpp"
#include "shell/daily_restart_task.hpp"
#include "shell/setup_step.hpp"

namespace glow::shell {

// run_setup_step with its status lines and the restart check's clock injected; the shell always
// goes through run_setup_step, which passes the process's streams and the system clock.
void run_setup_step_with(SetupContext context, const StatusLines& lines, RestartClock clock);

}  // namespace glow::shell
