/*
 * Collects the arguments, converted to UTF-8 on Windows and unchanged elsewhere, and passes them
 * to run with the real system and the built-in delays.
 */
#include <string>
#include <vector>

#include "delays.hpp"
#include "system.hpp"

namespace {

int supervise(const std::vector<std::string>& args) {
    // Owned here, so it outlives the whole run.
    const auto system = glow::watchdog::make_system();
    return glow::watchdog::run(args, *system, glow::watchdog::kDelays);
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(glow::watchdog::narrow(argv[i]));
    return supervise(args);
}
#else
int main(int argc, char** argv) {
    return supervise(std::vector<std::string>(argv, argv + argc));
}
#endif
