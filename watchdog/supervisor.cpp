/*
 * Waits for a running process to end and, unless it ended with code 0, starts the program
 * repeatedly until an instance exits with code 0 or the session is ending. run checks the
 * arguments and waits for the first process, restart_loop picks the pauses, and attempt handles
 * one start and its wait. A failure to start or to wait counts as a crash.
 */
#include "supervisor.hpp"

#include <array>
#include <charconv>

namespace glow::watchdog {
namespace {

std::string decimal(std::uint64_t value) {
    return std::to_string(value);
}

// One start of the application and the wait for its end. True when it ended with code 0.
bool attempt(const std::string& path, System& system) {
    auto started = system.start(path);
    if (auto* failure = std::get_if<Failure>(&started)) {
        system.write_err("Failed to start application: " + failure->text + "\n");
        return false;
    }
    auto instance = std::move(std::get<std::unique_ptr<Instance>>(started));
    system.write_out("Application started with PID: " + decimal(instance->id()) + "\n");
    const auto ended = instance->wait();
    if (const auto* failure = std::get_if<Failure>(&ended)) {
        system.write_err("Error waiting for process: " + failure->text + "\n");
        return false;
    }
    const std::uint32_t code = std::get<std::uint32_t>(ended);
    if (code != 0) {
        system.write_out("Application crashed with status: " + exit_status_text(code) + "\n");
        return false;
    }
    system.write_out("Application exited normally. Watchdog stopping.\n");
    // Releases the instance's handles before the last message rather than at the end of the scope.
    instance.reset();
    system.write_out("Watchdog exiting.\n");
    return true;
}

void restart_loop(const std::string& path, System& system, const Delays& delays) {
    // Never reset: an instance that ran for days and then crashed still uses up a quick attempt.
    std::uint32_t failures = 0;
    while (true) {
        // The pause comes before the first restart too. With failures at 0, 1 and 2 the text runs
        // from "retrying 1/3" to "retrying 3/3"; from 3 on the slow delay applies, without a limit
        // on attempts.
        if (failures < kQuickAttempts) {
            system.write_out("retrying " + decimal(failures + 1) + "/" + decimal(kQuickAttempts) +
                             " - Starting application in 2 seconds..\n");
            system.sleep(delays.quick);
        } else {
            system.write_out("failures detected,waiting 10 seconds before retry..\n");
            system.sleep(delays.slow);
        }
        // Asked after the pause, so that a session that began to end during it is noticed before
        // the next start.
        if (system.session_ending()) {
            system.write_out("The session is ending; not restarting. Watchdog stopping.\n");
            return;
        }
        if (attempt(path, system)) return;
        // Stops at the maximum, because wrapping round to 0 would bring the quick attempts back.
        if (failures < UINT32_MAX) ++failures;
    }
}

}  // namespace

std::optional<std::uint32_t> parse_pid(std::string_view text) {
    // Only one sign is removed: "+7" gives 7, while "+" and "++7" give nothing.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > UINT32_MAX) return std::nullopt;  // checked per digit, so no overflow
    }
    return static_cast<std::uint32_t>(value);
}

std::string exit_status_text(std::uint32_t code) {
    if ((code & 0x80000000U) == 0) return "exit code: " + decimal(code);
    // Eight hex digits hold any 32-bit value, so to_chars cannot run out of room. It writes no
    // terminator, hence the string is built up to `end`.
    std::array<char, 8> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), code, 16).ptr;
    return "exit code: 0x" + std::string(digits.data(), end);
}

int run(std::span<const std::string> args, System& system, const Delays& delays) {
    if (args.size() < 3) {
        system.write_err("Usage: watchdog <app_executable_path> <pid>\n");
        return 1;
    }
    const std::string& path = args[1];
    const auto pid = parse_pid(args[2]);
    if (!pid) {
        system.write_err("Invalid PID: " + args[2] + "\n");
        return 1;
    }
    // Messages show the parsed number, so an argument of "+007" appears as 7.
    const std::string id = decimal(*pid);
    system.write_out("Watchdog starting - monitoring PID " + id + " at: " + path + "\n");

    // This tests whether a code was obtained, not its value: 0 enters the branch and stops the
    // watchdog, while an unknown result goes on to restart.
    if (const auto code = system.wait_for_exit_code(*pid)) {
        if (*code == 0) {
            system.write_out("Initial process (PID " + id +
                             ") exited normally (code 0). Watchdog stopping.\n");
            return 0;
        }
        // Shown as a signed number here, unlike in exit_status_text: 0xC0000005 appears as
        // -1073741819.
        system.write_out("Initial process (PID " + id + ") crashed with exit code " +
                         std::to_string(static_cast<std::int32_t>(*code)) + ". Starting restart loop...\n");
    } else {
        system.write_out("Could not determine exit status for PID " + id +
                         ". Assuming crash. Starting restart loop...\n");
    }
    restart_loop(path, system, delays);
    return 0;
}

}  // namespace glow::watchdog
