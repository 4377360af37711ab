#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace glow::test {

struct ProcessOutcome {
    int exit_code = -1;        // Linux: the exit status, or 128 + signal; Windows: the exit code
    bool timed_out = false;    // killed after the time limit
    std::string out;
    std::string err;
};

struct ProcessOptions {
    // Variables to set (a value) or remove (nullopt) in the child's copy of our environment.
    std::map<std::string, std::optional<std::string>> env;
    std::optional<std::filesystem::path> working_dir;
    std::chrono::milliseconds time_limit{std::chrono::seconds(60)};
};

// Runs a program (a path, not searched) with separate arguments, standard input from the null
// device, and both output streams captured. For tests only: it blocks the calling thread.
ProcessOutcome run_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const ProcessOptions& options = {});

// Directory of the running test executable (where the build puts its sibling programs).
std::filesystem::path self_dir();

}  // namespace glow::test
