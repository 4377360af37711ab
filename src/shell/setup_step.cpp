#include "shell/setup_step.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "platform/status_lines.hpp"
#ifdef _WIN32
#include "platform/location_consent.hpp"
#endif
#include "platform/supervisor.hpp"
#include "shell/setup_step_internal.hpp"

namespace glow::shell {

bool refresh_autostart(const platform::AutostartEntry& entry, const StatusLines& lines) {
    const Status autostart = platform::enable_autostart(entry);
    if (autostart)
        lines.out("Autostart enabled successfully\n");
    else
        lines.err("Failed to enable autostart: " + autostart.error_text() + "\n");
    return autostart.ok();
}

void run_setup_step_with(SetupContext context, const StatusLines& lines, RestartClock clock) {
    // Each step reports its own outcome; none of them can stop the others or the start-up.
    refresh_autostart(context.autostart, lines);

    platform::launch_supervisor(context.arguments, lines);

#ifdef _WIN32
    // The Wi-Fi scan answers [] either way; this tells the operator why it would.
    if (auto warning = location_consent::warning_line(platform::read_location_consent())) lines.out(*warning);
#endif

    // The start instant is read here, so uptime counts from the setup step, not from the process
    // start. Nobody keeps the task: it ends with the process (or after requesting the restart).
    const auto start = clock.monotonic_now();
    asio::co_spawn(context.workers,
                   daily_restart_check(start, std::move(clock), std::move(context.request_restart), lines),
                   asio::detached);
}

void run_setup_step(SetupContext context) {
    run_setup_step_with(std::move(context), platform::stdio_status_lines(), system_restart_clock());
}

}  // namespace glow::shell
