// Stands in for the supervisor: records how it was started in "watchdog-report.txt" beside
// itself (one argument per line, then on Linux its open descriptors and its session id) and exits
// at once.
#include <fstream>
#include <string>
#include <vector>

#include "platform/self_process.hpp"

#ifndef _WIN32
#include <unistd.h>

#include <filesystem>
#endif

int main() {
    auto self = glow::platform::executable_path();
    if (!self) return 2;
    const auto arguments = glow::platform::process_arguments();
    std::vector<std::string> lines;
    for (std::size_t i = 1; i < arguments.size(); ++i) lines.push_back("arg " + arguments[i]);
#ifndef _WIN32
    // Listed before the report is opened; the listing's own descriptor is skipped by its target.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.rfind("/proc/", 0) == 0 && target.find("/fd") != std::string::npos) continue;
        lines.push_back("fd " + entry.path().filename().string());
    }
    lines.push_back("session " + std::to_string(getsid(0)));
#endif
    std::ofstream report(self->parent_path() / "watchdog-report.txt", std::ios::binary);
    for (const auto& line : lines) report << line << "\n";
    return 0;
}
