// A headless stand-in for the web engine, linked only into the test variant of the player
// (lifecycle_standin_player): the real start-up, setup step, supervisor launch and exit paths
// run unchanged, without a display or a browser. Its "window" behaves like this:
//   started with --no-watchdog (that is, by the supervisor): the window is closed at once, so
//     the shell ends normally with exit code 0;
//   otherwise: once the supervisor watches us, the process is killed with exit code 3.
// With GLOWMERE_STANDIN_PID_FILE set, the window instead stays open until the engine is asked to
// quit; once the supervisor watches us, our process id is written to that file.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "platform/self_process.hpp"
#include "shell/engine.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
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

void wait_until_watched() {
#ifdef _WIN32
    // The supervisor holds our handle from its start; the exit code stays readable.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
#else
    wait_until_traced();
#endif
}

[[noreturn]] void killed_with_code_3() {
    wait_until_watched();
#ifdef _WIN32
    TerminateProcess(GetCurrentProcess(), 3);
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
        if (const char* pid_file = std::getenv("GLOWMERE_STANDIN_PID_FILE")) {
            wait_until_watched();
            std::ofstream(pid_file) << platform::process_id() << "\n";
            std::unique_lock lock(mutex_);
            quit_asked_.wait(lock, [this] { return quit_; });
            return ok_status();
        }
        const auto arguments = platform::process_arguments();
        if (std::find(arguments.begin(), arguments.end(), "--no-watchdog") == arguments.end())
            killed_with_code_3();
        return ok_status();  // the window was closed
    }
    void quit() override {
        const std::lock_guard lock(mutex_);
        quit_ = true;
        quit_asked_.notify_all();
    }

private:
    EngineHooks hooks_;
    std::mutex mutex_;
    std::condition_variable quit_asked_;
    bool quit_ = false;
};

}  // namespace

Result<std::unique_ptr<Engine>> make_engine(const config::Config& /*config*/, EngineHooks hooks) {
    return std::unique_ptr<Engine>(std::make_unique<StandInEngine>(std::move(hooks)));
}

}  // namespace glow::shell
