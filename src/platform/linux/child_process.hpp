#pragma once

#include <sys/types.h>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "platform/linux/unique_fd.hpp"

// A child process of ours: started with the descriptors it is meant to have, awaited without
// holding a thread, and reaped once. Both the tool runner and the browser launcher start theirs
// through it, so that signal dispositions, inherited descriptors and reaping are the same for all.
namespace glow::posix {

// What the child finds at descriptor `child_fd`, set up in order before the program runs: a copy
// of `from_fd` (one of ours, or one an earlier entry placed in the child), or, with `open` given,
// that file opened with `flags` and `mode`.
struct ChildDescriptor {
    int child_fd = -1;
    int from_fd = -1;
    std::filesystem::path open;
    int flags = 0;
    mode_t mode = 0;

    static ChildDescriptor copy(int child_fd, int from_fd) { return {child_fd, from_fd, {}, 0, 0}; }
    static ChildDescriptor file(int child_fd, std::filesystem::path path, int flags, mode_t mode = 0) {
        return {child_fd, -1, std::move(path), flags, mode};
    }
};

struct ChildOptions {
    // The child keeps the descriptors below the highest one named here that the list leaves out
    // (standard input, when only 1 and 2 are given); everything above it is closed.
    std::vector<ChildDescriptor> descriptors;
    bool search_path = false;  // the program is a name looked up on PATH
    bool own_group = false;    // a process group of its own, killed as a whole when given up on
};

class ChildProcess {
public:
    // Starts `program` with `arguments` (program name excluded) and the default handling of every
    // signal, none blocked. Failure: the errno text of the start.
    static Result<ChildProcess> spawn(const std::string& program, const std::vector<std::string>& arguments,
                                      const ChildOptions& options);

    ChildProcess() = default;
    // A child in a group of its own is killed with its group (what is left of it) and reaped; any
    // other is left to end on its own.
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }

    // Suspends until the child has ended and reaps it: its exit status, or 128 + the signal that
    // ended it. The end is awaited through a pidfd; a kernel without one is asked every 50 ms.
    asio::awaitable<Result<long long>> wait(asio::any_io_executor executor);

    // Blocks until the child has ended and reaps it.
    Result<long long> reap();

    // Blocks until the child has ended, killing it (its group, if it has one) after `grace`.
    Result<long long> wait_blocking(std::chrono::milliseconds grace);

private:
    void ended(long long status);
    void kill_now() const;

    pid_t pid_ = -1;
    bool own_group_ = false;
    bool reaped_ = false;
    long long exit_status_ = -1;
    UniqueFd pidfd_;
};

}  // namespace glow::posix
