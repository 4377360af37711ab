// A stand-in for the shell's start, for the lifecycle tests. GLOWMERE_DRIVER_MODE picks what it
// does (test program only; the shipped player reads no such variable):
//   setup     runs the setup step as the shell does, then exits with the code in
//             GLOWMERE_DRIVER_EXIT (0 when unset); on Linux it first opens a descriptor without
//             close-on-exec, which the supervisor must not inherit, and afterwards reports
//             whether a child of ours is left ("driver: no child left").
//   relaunch  appends its arguments to "runs.txt" beside itself; the first run relaunches itself
//             with the same arguments.
#include <asio/thread_pool.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "core/config.hpp"
#include "platform/self_process.hpp"
#include "shell/setup_step.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#endif

namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

int run_setup() {
#ifndef _WIN32
    const int stray = ::open("/dev/null", O_RDONLY);  // deliberately inheritable
    (void)stray;
#endif
    auto executable = glow::platform::executable_path();
    asio::thread_pool workers(1);
    glow::shell::run_setup_step(glow::shell::SetupContext{
        glow::platform::process_arguments(),
        {std::string(glow::config::builtin().identity.product_name),
         executable ? *executable : std::filesystem::path{},
         {}},
        workers.get_executor(),
        [] {},
    });
#ifndef _WIN32
    const bool none = ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
    std::fputs(none ? "driver: no child left\n" : "driver: a child is left\n", stdout);
    std::fflush(stdout);
#endif
    workers.stop();
    workers.join();
    const std::string code = env("GLOWMERE_DRIVER_EXIT");
    return code.empty() ? 0 : std::atoi(code.c_str());
}

int run_relaunch() {
    auto executable = glow::platform::executable_path();
    if (!executable) return 2;
    const auto runs = executable->parent_path() / "runs.txt";
    std::string before;
    {
        std::ifstream in(runs, std::ios::binary);
        before.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    auto arguments = glow::platform::process_arguments();
    arguments.erase(arguments.begin());
    {
        std::ofstream out(runs, std::ios::binary | std::ios::app);
        out << "run";
        for (const auto& argument : arguments) out << '\x1f' << argument;
        out << '\n';
    }
    if (!before.empty()) return 0;
    const auto relaunched = glow::platform::relaunch_self(arguments);
    std::fputs(relaunched ? "relaunched\n" : ("relaunch failed: " + relaunched.error_text() + "\n").c_str(),
               stdout);
    return 0;
}

}  // namespace

int main() {
    const std::string mode = env("GLOWMERE_DRIVER_MODE");
    if (mode == "setup") return run_setup();
    if (mode == "relaunch") return run_relaunch();
    std::fputs("GLOWMERE_DRIVER_MODE must be setup or relaunch\n", stderr);
    return 2;
}
