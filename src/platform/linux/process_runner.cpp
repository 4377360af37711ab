#include "platform/process_runner.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <system_error>

#include "platform/linux/errno_text.hpp"
#include "platform/linux/unique_fd.hpp"
#include "platform/pipe_drain.hpp"

extern char** environ;  // NOLINT(readability-redundant-declaration)

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace glow::platform {
namespace {

using namespace asio::experimental::awaitable_operators;

// posix_spawn's attributes and file actions, destroyed once.
struct SpawnSetup {
    posix_spawnattr_t attributes{};
    posix_spawn_file_actions_t actions{};
    SpawnSetup() {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

asio::awaitable<std::error_code> await_exit(asio::posix::stream_descriptor& pidfd) {
    std::error_code ec;
    co_await pidfd.async_wait(asio::posix::stream_descriptor::wait_read,
                              asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
}

// Reaps the child and turns its end into an exit code (128 + signal for a killed one).
Result<long long> reap(pid_t pid, int pidfd) {
    siginfo_t info{};
    int rc = 0;
    do {
        rc = pidfd >= 0 ? waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED)
                        : waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return make_error(posix::errno_text(errno));
    if (info.si_code == CLD_EXITED) return static_cast<long long>(info.si_status);
    return 128LL + info.si_status;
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

    SpawnSetup setup;
    posix_spawn_file_actions_adddup2(&setup.actions, out_write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, err_write.get(), STDERR_FILENO);
    // Descriptors that others in this process opened without close-on-exec stay ours.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
    // A tool starts with default signal handling and nothing blocked, whatever this process does.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&setup.attributes, &empty);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(program.data());
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (const int rc =
            posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
        rc != 0) {
        co_return make_error(posix::errno_text(rc));
    }
    out_write.reset();
    err_write.reset();

    // The child's end is awaited through a pidfd. A kernel without pidfd_open leaves the pipes'
    // end as the sign; the reaping wait after it is then short.
    posix::UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));

    // Registration with the reactor can fail; that must not throw past the command.
    std::error_code failure;
    asio::posix::stream_descriptor out_pipe(executor);
    asio::posix::stream_descriptor err_pipe(executor);
    asio::posix::stream_descriptor exit_watch(executor);
    if (!failure) out_pipe.assign(out_read.get(), failure);
    if (!failure) out_read.release();
    if (!failure) err_pipe.assign(err_read.get(), failure);
    if (!failure) err_read.release();
    if (pidfd && !failure) exit_watch.assign(pidfd.get(), failure);
    if (pidfd && !failure) pidfd.release();
    if (failure) {
        // The pipes close with us; the tool ends on its own and is reaped here.
        out_pipe.close();
        err_pipe.close();
        out_read.reset();
        err_read.reset();
        (void)reap(pid, -1);
        co_return make_error(posix::error_code_text(failure));
    }
    ToolOutcome outcome;
    if (exit_watch.is_open()) {
        auto [out, err, exit_error] = co_await (drain(out_pipe) && drain(err_pipe) && await_exit(exit_watch));
        outcome.out = std::move(out.bytes);
        outcome.err = std::move(err.bytes);
        failure = out.error ? out.error : err.error ? err.error : exit_error;
        auto code = reap(pid, exit_watch.native_handle());
        if (!code) co_return code.error();
        outcome.exit_code = code.value();
    } else {
        auto [out, err] = co_await (drain(out_pipe) && drain(err_pipe));
        outcome.out = std::move(out.bytes);
        outcome.err = std::move(err.bytes);
        failure = out.error ? out.error : err.error;
        auto code = reap(pid, -1);
        if (!code) co_return code.error();
        outcome.exit_code = code.value();
    }
    if (failure) co_return make_error(posix::error_code_text(failure));
    co_return outcome;
}

}  // namespace glow::platform
