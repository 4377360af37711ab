#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

// The supervisor's decisions and texts, with every operating-system action behind `System` so that
// the whole run can be driven by a scripted system in tests. No OS calls, no threads here.
namespace glow::watchdog {

// An operating-system failure, already worded: the system's text, then " (os error N)".
struct Failure {
    std::string text;
};

template <class T>
using Outcome = std::variant<T, Failure>;

// A started instance of the application. Destroying it releases its handles; it never stops the
// process.
class Instance {
public:
    Instance() = default;
    virtual ~Instance() = default;
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    [[nodiscard]] virtual std::uint32_t id() const = 0;
    // Blocks until the process has ended and gives its exit code.
    virtual Outcome<std::uint32_t> wait() = 0;
};

class System {
public:
    System() = default;
    virtual ~System() = default;
    System(const System&) = delete;
    System& operator=(const System&) = delete;
    // Blocks until the process with this id has ended and gives its exit code, or nothing when
    // the process cannot be found or its exit code cannot be read.
    virtual std::optional<std::uint32_t> wait_for_exit_code(std::uint32_t pid) = 0;
    virtual void sleep(std::chrono::milliseconds duration) = 0;
    // Starts `path` with the single argument "--no-watchdog" and the standard streams, environment
    // and working directory of this process.
    virtual Outcome<std::unique_ptr<Instance>> start(const std::string& path) = 0;
    // True while the user's session is ending (Windows: a logoff or shutdown under way). An
    // instance that ends then is not started again: the session would only end it once more, or
    // the next session would find it running in the old one's place.
    virtual bool session_ending() { return false; }
    virtual void write_out(std::string_view text) = 0;
    virtual void write_err(std::string_view text) = 0;
};

struct Delays {
    std::chrono::milliseconds quick;  // before each of the first `kQuickAttempts` attempts
    std::chrono::milliseconds slow;   // before every later attempt
};

inline constexpr std::uint32_t kQuickAttempts = 3;

// Optional single "+", then one or more ASCII digits, at most 4294967295; leading zeros allowed.
std::optional<std::uint32_t> parse_pid(std::string_view text);

// How a restarted instance's end is shown: "exit code: 1", or "exit code: 0xc0000005" when the
// highest bit is set.
std::string exit_status_text(std::uint32_t code);

// The whole program after argument collection: `args` includes the program name at index 0.
// Returns the process exit code (0 or 1); on every other path it never returns.
int run(std::span<const std::string> args, System& system, const Delays& delays);

}  // namespace glow::watchdog
