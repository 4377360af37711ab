#include "shell/devtools/pipe_browser_linux.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "platform/linux/errno_text.hpp"

extern char** environ;

namespace glow::devtools {
namespace {

std::string errno_text(const char* what, int error) {
    return std::string(what) + ": " + posix::errno_text(error);
}

// Above the descriptors the child is given, so that placing one can never overwrite another.
Result<posix::UniqueFd> high_fd(int fd) {
    posix::UniqueFd original(fd);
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
    auto read = high_fd(fds[0]);
    auto write = high_fd(fds[1]);
    if (!read) return read.error();
    if (!write) return write.error();
    return PipePair{std::move(read).value(), std::move(write).value()};
}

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

}  // namespace

PipeBrowser::~PipeBrowser() {
    if (pid_ <= 0) return;
    // The whole group: renderers and helpers must not outlive a browser we give up on.
    kill(-pid_, SIGKILL);
    if (!reaped_) {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

PipeBrowser::PipeBrowser(PipeBrowser&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(other.reaped_),
      exit_status_(other.exit_status_),
      pidfd_(std::move(other.pidfd_)),
      to_browser_(std::move(other.to_browser_)),
      from_browser_(std::move(other.from_browser_)) {}

PipeBrowser& PipeBrowser::operator=(PipeBrowser&& other) noexcept {
    if (this != &other) {
        PipeBrowser dying(std::move(*this));
        pid_ = std::exchange(other.pid_, -1);
        reaped_ = other.reaped_;
        exit_status_ = other.exit_status_;
        pidfd_ = std::move(other.pidfd_);
        to_browser_ = std::move(other.to_browser_);
        from_browser_ = std::move(other.from_browser_);
    }
    return *this;
}

Result<PipeBrowser> PipeBrowser::launch(const std::filesystem::path& program,
                                        const std::vector<std::string>& arguments,
                                        const std::filesystem::path& log_file) {
    auto commands = make_pipe();  // we write, the browser reads on fd 3
    if (!commands) return commands.error();
    auto answers = make_pipe();  // the browser writes on fd 4, we read
    if (!answers) return answers.error();

    SpawnActions actions;
    posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    if (!log_file.empty()) {
        posix_spawn_file_actions_addopen(actions.get(), 1, log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0600);
        posix_spawn_file_actions_adddup2(actions.get(), 1, 2);
    }
    posix_spawn_file_actions_adddup2(actions.get(), commands->read.get(), 3);
    posix_spawn_file_actions_adddup2(actions.get(), answers->write.get(), 4);
    posix_spawn_file_actions_addclosefrom_np(actions.get(), 5);

    SpawnAttributes attributes;
    sigset_t no_signals;
    sigemptyset(&no_signals);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(attributes.get(), &no_signals);
    posix_spawnattr_setsigdefault(attributes.get(), &defaults);
    posix_spawnattr_setpgroup(attributes.get(), 0);
    posix_spawnattr_setflags(attributes.get(),
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argv_storage;
    argv_storage.push_back(program.string());
    argv_storage.insert(argv_storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argv_storage) argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
    if (spawned != 0) return make_error(errno_text(program.c_str(), spawned));

    PipeBrowser browser;
    browser.pid_ = pid;
    browser.to_browser_ = std::move(commands->write);
    browser.from_browser_ = std::move(answers->read);
    const long pidfd = syscall(SYS_pidfd_open, pid, 0);
    if (pidfd >= 0) browser.pidfd_.reset(static_cast<int>(pidfd));
    return browser;
}

void PipeBrowser::reap_status(int status) {
    reaped_ = true;
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

asio::awaitable<int> PipeBrowser::wait(asio::any_io_executor executor) {
    if (reaped_ || pid_ <= 0) co_return exit_status_;
    if (pidfd_) {
        asio::posix::stream_descriptor descriptor(executor, dup(pidfd_.get()));
        asio::error_code ignored;
        co_await descriptor.async_wait(asio::posix::stream_descriptor::wait_read,
                                       asio::redirect_error(asio::use_awaitable, ignored));
    }
    // Without a pidfd (old kernels) poll; with one the process has ended and this returns at once.
    asio::steady_timer timer(executor);
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            reap_status(status);
            co_return exit_status_;
        }
        if (done < 0 && errno != EINTR) co_return -1;
        timer.expires_after(std::chrono::milliseconds(50));
        asio::error_code ignored;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
}

int PipeBrowser::wait_blocking(int grace_ms) {
    if (reaped_ || pid_ <= 0) return exit_status_;
    bool killed = false;
    for (int waited = 0;; waited += 10) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            reap_status(status);
            return exit_status_;
        }
        if (done < 0 && errno != EINTR) return -1;
        if (waited >= grace_ms && !killed) {
            kill(-pid_, SIGKILL);
            killed = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace glow::devtools
