/*
 * Spawns a child that runs alongside the caller, with the caller's environment, and collects it
 * later. The pid stays reserved for the child until waitpid succeeds; collected_ records that
 * moment, and the other methods depend on it.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "background_process.hpp"

extern char** environ;

namespace glow::test {

BackgroundProcess::BackgroundProcess(const std::filesystem::path& program,
                                     const std::vector<std::string>& args) {
    std::vector<std::string> storage{program.string()};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : storage) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "posix_spawn " + program.string());
    pid_ = static_cast<std::uint32_t>(pid);
}

BackgroundProcess::~BackgroundProcess() {
    if (!collected_) {
        // Killing comes first, otherwise the wait would last as long as the child.
        kill();
        wait();
    }
}

int BackgroundProcess::wait() {
    if (collected_) return exit_code_;
    int status = 0;
    while (waitpid(static_cast<pid_t>(pid_), &status, 0) < 0) {
        // An interrupted wait is repeated; another error returns -1 and leaves collected_ false.
        if (errno != EINTR) return -1;
    }
    collected_ = true;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exit_code_;
}

void BackgroundProcess::kill() {
    // Once collected, the pid may belong to an unrelated process, so no signal is sent.
    if (!collected_) ::kill(static_cast<pid_t>(pid_), SIGKILL);
}

}  // namespace glow::test
