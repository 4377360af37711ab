#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace glow::test {

// A process the test starts and leaves running while it does other things: the supervisor's
// watched process, which is the test's child and not the supervisor's. Standard input is the null
// device; the output streams are the test's own. The destructor kills it if it still runs and
// collects it.
class BackgroundProcess {
public:
    BackgroundProcess(const std::filesystem::path& program, const std::vector<std::string>& args);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    [[nodiscard]] std::uint32_t pid() const { return pid_; }
    // Waits for the end: the exit code (Linux: 128 + signal after a death by signal).
    int wait();
    void kill();

private:
    std::uint32_t pid_ = 0;
    void* handle_ = nullptr;  // Windows: the process handle
    bool collected_ = false;
    int exit_code_ = -1;
};

}  // namespace glow::test
