#include "shell/devtools/pipe_browser_linux.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "platform/linux/errno_text.hpp"

namespace glow::devtools {
namespace {

std::string errno_text(const char* what, int error) {
    return std::string(what) + ": " + posix::errno_text(error);
}

// Above the descriptors the child is given, so that placing one can never overwrite another.
Result<posix::UniqueFd> high_fd(int fd) {
    posix::UniqueFd original(fd);
    // Takes the lowest free descriptor from 10 up. Were the answers' write end 3, say, copying the
    // commands' read end onto 3 would destroy it before it could be copied to 4.
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    if (moved < 0) return make_error(errno_text("fcntl", errno));
    return posix::UniqueFd(moved);
}

struct PipePair {
    posix::UniqueFd read;
    posix::UniqueFd write;
};

Result<PipePair> make_pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return make_error(errno_text("pipe2", errno));
    // Both ends are wrapped before either result is checked, so neither raw descriptor leaks when
    // one move fails.
    auto read = high_fd(fds[0]);
    auto write = high_fd(fds[1]);
    if (!read) return read.error();
    if (!write) return write.error();
    return PipePair{std::move(read).value(), std::move(write).value()};
}

}  // namespace

Result<PipeBrowser> PipeBrowser::launch(const std::filesystem::path& program,
                                        const std::vector<std::string>& arguments,
                                        const std::filesystem::path& log_file) {
    auto commands = make_pipe();  // we write, the browser reads on fd 3
    if (!commands) return commands.error();
    auto answers = make_pipe();  // the browser writes on fd 4, we read
    if (!answers) return answers.error();

    posix::ChildOptions options;
    options.descriptors.push_back(posix::ChildDescriptor::file(0, "/dev/null", O_RDONLY));
    if (!log_file.empty()) {
        options.descriptors.push_back(
            posix::ChildDescriptor::file(1, log_file, O_WRONLY | O_CREAT | O_APPEND, 0600));
        options.descriptors.push_back(posix::ChildDescriptor::copy(2, 1));
    }
    options.descriptors.push_back(posix::ChildDescriptor::copy(3, commands->read.get()));
    options.descriptors.push_back(posix::ChildDescriptor::copy(4, answers->write.get()));
    options.own_group = true;
    auto child = posix::ChildProcess::spawn(program.string(), arguments, options);
    if (!child) return make_error(program.string() + ": " + child.error_text());

    PipeBrowser browser;
    browser.child_ = std::move(child).value();
    browser.to_browser_ = std::move(commands->write);
    browser.from_browser_ = std::move(answers->read);
    return browser;
}

asio::awaitable<int> PipeBrowser::wait(asio::any_io_executor executor) {
    auto ended = co_await child_.wait(std::move(executor));
    co_return ended ? static_cast<int>(*ended) : -1;
}

int PipeBrowser::wait_blocking(int grace_ms) {
    auto ended = child_.wait_blocking(std::chrono::milliseconds(grace_ms));
    return ended ? static_cast<int>(*ended) : -1;
}

}  // namespace glow::devtools
