#pragma once

#include <sys/types.h>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "platform/linux/child_process.hpp"
#include "platform/linux/unique_fd.hpp"

// A Chromium-family browser started with its DevTools pipe on file descriptors 3 (commands in)
// and 4 (answers and events out), as `--remote-debugging-pipe` expects.
namespace glow::devtools {

class PipeBrowser {
public:
    // Starts `program` with `arguments` (program name excluded) in a process group of its own,
    // with nothing open but standard input (the null device), standard output and error, and the
    // pipe. The browser's standard output and error go to `log_file` when given. Destroying a
    // browser that still runs kills its process group.
    static Result<PipeBrowser> launch(const std::filesystem::path& program,
                                      const std::vector<std::string>& arguments,
                                      const std::filesystem::path& log_file = {});

    [[nodiscard]] pid_t pid() const { return child_.pid(); }

    // The pipe ends, to be handed to the client once.
    posix::UniqueFd take_to_browser() { return std::move(to_browser_); }
    posix::UniqueFd take_from_browser() { return std::move(from_browser_); }

    // Waits without blocking for the browser process to end; its exit status (128 + signal when
    // killed). Call at most once.
    asio::awaitable<int> wait(asio::any_io_executor executor);

    // Blocks until the browser process ends, killing its group after `grace`.
    int wait_blocking(int grace_ms);

private:
    posix::ChildProcess child_;
    posix::UniqueFd to_browser_;
    posix::UniqueFd from_browser_;
};

}  // namespace glow::devtools
