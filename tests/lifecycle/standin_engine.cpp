// A headless stand-in for the web engine, linked only into the test variant of the player
// (lifecycle_standin_player): the real start-up, setup step, supervisor launch and exit paths
// run unchanged, without a display or a browser. Its "window" behaves like this:
//   started with --no-watchdog (that is, by the supervisor): the window is closed at once, so
//     the shell ends normally with exit code 0;
//   otherwise: once the supervisor watches us, the process is killed with exit code 3.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "platform/self_process.hpp"
#include "shell/engine.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>

#include <fstream>
#endif

namespace glow::shell {
namespace {

#ifndef _WIN32
// The supervisor reads our exit code by tracing us; dying before it has attached would only
// show its "cannot determine" path.
void wait_until_traced() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("TracerPid:", 0) == 0 && line.find_first_of("123456789") != std::string::npos)
                return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
#endif

[[noreturn]] void killed_with_code_3() {
#ifdef _WIN32
    // The supervisor holds our handle from its start; the exit code stays readable.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    TerminateProcess(GetCurrentProcess(), 3);
#else
    wait_until_traced();
#endif
    _exit(3);
}

class StandInEngine final : public Engine {
public:
    explicit StandInEngine(EngineHooks hooks) : hooks_(std::move(hooks)) {}
    [[nodiscard]] std::string local_origin() const override { return "http://glowmere.localhost"; }
    Status create_window(const config::Window& /*window*/) override { return ok_status(); }
    Status run() override {
        if (hooks_.on_ready) hooks_.on_ready();
        const auto arguments = platform::process_arguments();
        if (std::find(arguments.begin(), arguments.end(), "--no-watchdog") == arguments.end())
            killed_with_code_3();
        return ok_status();  // the window was closed
    }
    void quit() override {}

private:
    EngineHooks hooks_;
};

}  // namespace

Result<std::unique_ptr<Engine>> make_engine(const config::Config& /*config*/, EngineHooks hooks) {
    return std::unique_ptr<Engine>(std::make_unique<StandInEngine>(std::move(hooks)));
}

}  // namespace glow::shell
