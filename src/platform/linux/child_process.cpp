#include "platform/linux/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <thread>
#include <utility>

#include "platform/linux/errno_text.hpp"

extern char** environ;  // NOLINT(readability-redundant-declaration)

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace glow::posix {
namespace {

using namespace std::chrono_literals;

constexpr auto kPollWithoutPidfd = 50ms;

class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
};

class SpawnAttributes {
public:
    SpawnAttributes() { posix_spawnattr_init(&attributes_); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_{};
};

long long status_of(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED) return info.si_status;
    return 128LL + info.si_status;
}

// One waitid for the child, through its pidfd when there is one (no pid reuse can mislead it).
int wait_for(pid_t pid, int pidfd, siginfo_t& info, int options) {
    int rc = 0;
    do {
        rc = pidfd >= 0 ? waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, options)
                        : waitid(P_PID, static_cast<id_t>(pid), &info, options);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

}  // namespace

Result<ChildProcess> ChildProcess::spawn(const std::string& program,
                                         const std::vector<std::string>& arguments,
                                         const ChildOptions& options) {
    SpawnActions actions;
    int highest = STDERR_FILENO;
    for (const auto& descriptor : options.descriptors) {
        if (!descriptor.open.empty()) {
            posix_spawn_file_actions_addopen(actions.get(), descriptor.child_fd, descriptor.open.c_str(),
                                             descriptor.flags, descriptor.mode);
        } else {
            posix_spawn_file_actions_adddup2(actions.get(), descriptor.from_fd, descriptor.child_fd);
        }
        highest = std::max(highest, descriptor.child_fd);
    }
    // Descriptors that others in this process opened without close-on-exec stay ours.
    posix_spawn_file_actions_addclosefrom_np(actions.get(), highest + 1);

    // A child starts with default signal handling and nothing blocked, whatever this process does.
    SpawnAttributes attributes;
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(attributes.get(), &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(attributes.get(), &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (options.own_group) {
        posix_spawnattr_setpgroup(attributes.get(), 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(attributes.get(), flags);

    std::vector<std::string> storage;
    storage.reserve(arguments.size() + 1);
    storage.push_back(program);
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(storage.size() + 1);
    for (auto& argument : storage) argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int rc =
        options.search_path
            ? posix_spawnp(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ)
            : posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
    if (rc != 0) return make_error(errno_text(rc));

    ChildProcess child;
    child.pid_ = pid;
    child.own_group_ = options.own_group;
    child.pidfd_.reset(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    return child;
}

ChildProcess::~ChildProcess() {
    if (pid_ <= 0 || !own_group_) return;
    // The whole group, even once its leader has been reaped: helpers must not outlive it.
    kill_now();
    (void)reap();
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      own_group_(other.own_group_),
      reaped_(other.reaped_),
      exit_status_(other.exit_status_),
      pidfd_(std::move(other.pidfd_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        ChildProcess dying(std::move(*this));
        pid_ = std::exchange(other.pid_, -1);
        own_group_ = other.own_group_;
        reaped_ = other.reaped_;
        exit_status_ = other.exit_status_;
        pidfd_ = std::move(other.pidfd_);
    }
    return *this;
}

void ChildProcess::ended(long long status) {
    reaped_ = true;
    exit_status_ = status;
    pidfd_.reset();
}

void ChildProcess::kill_now() const {
    ::kill(own_group_ ? -pid_ : pid_, SIGKILL);
}

Result<long long> ChildProcess::reap() {
    if (reaped_ || pid_ <= 0) return exit_status_;
    siginfo_t info{};
    if (wait_for(pid_, pidfd_.get(), info, WEXITED) != 0) return make_error(errno_text(errno));
    ended(status_of(info));
    return exit_status_;
}

asio::awaitable<Result<long long>> ChildProcess::wait(asio::any_io_executor executor) {
    if (reaped_ || pid_ <= 0) co_return exit_status_;
    if (pidfd_) {
        // The watch owns a copy: however this wait ends, the pidfd stays ours for the reaping.
        UniqueFd copy(::fcntl(pidfd_.get(), F_DUPFD_CLOEXEC, 0));
        if (!copy) co_return make_error(errno_text(errno));
        // Registration with the reactor can fail; that must not throw past the caller.
        asio::posix::stream_descriptor watch(executor);
        std::error_code failure;
        watch.assign(copy.get(), failure);
        if (failure) co_return make_error(error_code_text(failure));
        copy.release();
        co_await watch.async_wait(asio::posix::stream_descriptor::wait_read,
                                  asio::redirect_error(asio::use_awaitable, failure));
        if (failure) co_return make_error(error_code_text(failure));
        co_return reap();
    }
    asio::steady_timer timer(executor);
    for (;;) {
        siginfo_t info{};
        if (wait_for(pid_, -1, info, WEXITED | WNOHANG) != 0) co_return make_error(errno_text(errno));
        if (info.si_pid != 0) {
            ended(status_of(info));
            co_return exit_status_;
        }
        timer.expires_after(kPollWithoutPidfd);
        std::error_code ignored;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
}

Result<long long> ChildProcess::wait_blocking(std::chrono::milliseconds grace) {
    if (reaped_ || pid_ <= 0) return exit_status_;
    constexpr auto step = 10ms;
    bool killed = false;
    for (auto waited = 0ms;; waited += step) {
        siginfo_t info{};
        if (wait_for(pid_, pidfd_.get(), info, WEXITED | WNOHANG) != 0) return make_error(errno_text(errno));
        if (info.si_pid != 0) {
            ended(status_of(info));
            return exit_status_;
        }
        if (waited >= grace && !killed) {
            kill_now();
            killed = true;
        }
        std::this_thread::sleep_for(step);
    }
}

}  // namespace glow::posix
