#include "platform/process_runner.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <optional>
#include <system_error>

#include "platform/linux/child_process.hpp"
#include "platform/linux/errno_text.hpp"
#include "platform/linux/unique_fd.hpp"
#include "platform/pipe_drain.hpp"

namespace glow::platform {
namespace {

using namespace asio::experimental::awaitable_operators;

// (Optional: the operators need a default-constructible result.)
asio::awaitable<std::optional<Result<long long>>> await_end(posix::ChildProcess& child,
                                                            asio::any_io_executor executor) {
    co_return co_await child.wait(std::move(executor));
}

}  // namespace

asio::awaitable<Result<ToolOutcome>> run_tool(std::string program, std::vector<std::string> args) {
    auto executor = co_await asio::this_coro::executor;

    // Both pipes are close-on-exec; the child gets only the dup2'd ends as fds 1 and 2.
    int out_fds[2];
    int err_fds[2];
    if (pipe2(out_fds, O_CLOEXEC) != 0) co_return make_error(posix::errno_text(errno));
    posix::UniqueFd out_read(out_fds[0]), out_write(out_fds[1]);
    if (pipe2(err_fds, O_CLOEXEC) != 0) co_return make_error(posix::errno_text(errno));
    posix::UniqueFd err_read(err_fds[0]), err_write(err_fds[1]);

    posix::ChildOptions options;
    options.descriptors = {posix::ChildDescriptor::copy(STDOUT_FILENO, out_write.get()),
                           posix::ChildDescriptor::copy(STDERR_FILENO, err_write.get())};
    options.search_path = true;
    auto spawned = posix::ChildProcess::spawn(program, args, options);
    if (!spawned) co_return spawned.error();
    posix::ChildProcess child = std::move(spawned).value();
    out_write.reset();
    err_write.reset();

    // Registration with the reactor can fail; that must not throw past the command.
    std::error_code failure;
    asio::posix::stream_descriptor out_pipe(executor);
    asio::posix::stream_descriptor err_pipe(executor);
    if (!failure) out_pipe.assign(out_read.get(), failure);
    if (!failure) out_read.release();
    if (!failure) err_pipe.assign(err_read.get(), failure);
    if (!failure) err_read.release();
    if (failure) {
        // The pipes close with us; the tool ends on its own and is reaped here.
        out_pipe.close();
        err_pipe.close();
        out_read.reset();
        err_read.reset();
        (void)child.reap();
        co_return make_error(posix::error_code_text(failure));
    }
    auto [out, err, code] = co_await (drain(out_pipe) && drain(err_pipe) && await_end(child, executor));
    if (!*code) {
        (void)child.reap();  // the end could not be awaited: the tool is reaped once it ends
        co_return code->error();
    }
    if (out.error || err.error)
        co_return make_error(posix::error_code_text(out.error ? out.error : err.error));
    co_return ToolOutcome{code->value(), std::move(out.bytes), std::move(err.bytes)};
}

}  // namespace glow::platform
