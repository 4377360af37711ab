#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>
#include <utility>

#include "log_file.hpp"
#include "system.hpp"

extern char** environ;

namespace glow::watchdog {
namespace {

using namespace std::chrono_literals;

Failure os_failure(int error) {
    std::array<char, 256> buffer{};
    const char* text = ::strerror_r(error, buffer.data(), buffer.size());  // GNU: may return its own text
    return Failure{std::string(text) + " (os error " + std::to_string(error) + ")"};
}

// The one exit code the supervisor reasons with. A death by signal has no exit code on Linux; it
// is shown as 128 + the signal number, as a shell shows it (SIGSEGV gives 139), which is never 0.
std::uint32_t exit_code_of(int wait_status) {
    if (WIFEXITED(wait_status)) return static_cast<std::uint32_t>(WEXITSTATUS(wait_status));
    if (WIFSIGNALED(wait_status)) return 128U + static_cast<std::uint32_t>(WTERMSIG(wait_status));
    return 128U;
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    [[nodiscard]] int get() const { return fd_; }

private:
    int fd_;
};

long trace(__ptrace_request request, pid_t pid, std::uintptr_t data = 0) {
    return ::ptrace(request, pid, nullptr, reinterpret_cast<void*>(data));
}

// Blocks until a process that is not ours has ended, without learning how it ended.
void wait_for_end(pid_t pid) {
    const Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));  // close-on-exec by nature
    if (pidfd.get() >= 0) {
        pollfd ready{pidfd.get(), POLLIN, 0};
        while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
        }
        return;
    }
    if (errno == ESRCH) return;
    // A kernel without pidfds: look until the id is gone.
    while (::kill(pid, 0) == 0 || errno == EPERM) std::this_thread::sleep_for(200ms);
}

bool is_stop_signal(int signal) {
    return signal == SIGSTOP || signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU;
}

// Follows a seized process to its exit stop, passing on everything else so that it behaves as if
// it were not traced, and lets it go there. Nothing when no exit status could be read.
std::optional<std::uint32_t> follow_to_exit(pid_t pid) {
    while (true) {
        int status = 0;
        if (::waitpid(pid, &status, __WALL) < 0) {
            if (errno == EINTR) continue;
            wait_for_end(pid);
            return std::nullopt;
        }
        // Ended without an exit stop (a kill can skip it); as its tracer we see the status first.
        if (WIFEXITED(status) || WIFSIGNALED(status)) return exit_code_of(status);
        if (!WIFSTOPPED(status)) continue;
        const int signal = WSTOPSIG(status);
        const auto event = static_cast<unsigned>(status) >> 16;
        if (event == PTRACE_EVENT_EXIT) {
            unsigned long wait_status = 0;
            const bool read = ::ptrace(PTRACE_GETEVENTMSG, pid, nullptr, &wait_status) == 0;
            trace(PTRACE_DETACH, pid);
            if (!read) {
                wait_for_end(pid);
                return std::nullopt;
            }
            return exit_code_of(static_cast<int>(wait_status));
        }
        if (event == PTRACE_EVENT_STOP) {
            // A group stop stays a stop until SIGCONT; LISTEN keeps it stopped without holding it
            // in our hands. Any other event stop is ours only and is simply resumed.
            trace(is_stop_signal(signal) ? PTRACE_LISTEN : PTRACE_CONT, pid);
            continue;
        }
        // A signal on its way to the process: deliver it unchanged.
        trace(PTRACE_CONT, pid, event == 0 ? static_cast<std::uintptr_t>(signal) : 0);
    }
}

class Child final : public Instance {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    [[nodiscard]] std::uint32_t id() const override { return static_cast<std::uint32_t>(pid_); }
    Outcome<std::uint32_t> wait() override {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0) {
            if (errno != EINTR) return os_failure(errno);
        }
        return exit_code_of(status);
    }

private:
    pid_t pid_;
};

class LinuxSystem final : public System {
public:
    LinuxSystem() {
        // A closed reader of our output must not end the supervisor (on Windows a failed write is
        // only an error). Started instances get the default action back (see start).
        static_cast<void>(::signal(SIGPIPE, SIG_IGN));
        // An ignored SIGCHLD survives exec; inherited from whoever started us, it would make the
        // kernel reap our instances itself, and their exit codes could not be read.
        static_cast<void>(::signal(SIGCHLD, SIG_DFL));
#ifdef GLOW_WATCHDOG_ENDS_WITH_PARENT
        // The test copy only: a test that dies mid-run must not leave its supervisor restarting
        // helpers for ever.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0UL, 0UL, 0UL);
#endif
    }

    std::optional<std::uint32_t> wait_for_exit_code(std::uint32_t id) override {
        // 0 and ids beyond pid_t name no single process: the calls below would read them as groups.
        if (id == 0 || id > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max()))
            return std::nullopt;
        const auto pid = static_cast<pid_t>(id);
        // The watched process is not our child, so only its tracer learns its exit status. The
        // shell allows us as its tracer right after starting us, so an early refusal is retried.
        const auto give_up = std::chrono::steady_clock::now() + 2s;
        while (trace(PTRACE_SEIZE, pid, PTRACE_O_TRACEEXIT) != 0) {
            const int error = errno;
            if (error == ESRCH) return std::nullopt;
            if (error != EPERM || std::chrono::steady_clock::now() >= give_up) {
                wait_for_end(pid);
                return std::nullopt;
            }
            std::this_thread::sleep_for(20ms);
        }
        return follow_to_exit(pid);
    }

    void sleep(std::chrono::milliseconds duration) override {
        std::this_thread::sleep_for(duration);
    }

    Outcome<std::unique_ptr<Instance>> start(const std::string& path) override {
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        std::string program = path;
        std::string flag = "--no-watchdog";
        char* argv[] = {program.data(), flag.data(), nullptr};
        pid_t pid = -1;
        const int error = ::posix_spawn(&pid, path.c_str(), nullptr, &attributes, argv, environ);
        posix_spawnattr_destroy(&attributes);
        if (error != 0) return os_failure(error);
        return std::make_unique<Child>(pid);
    }

    void write_out(std::string_view text) override {
        write_all(STDOUT_FILENO, text);
        log_.write("out", text);
    }
    void write_err(std::string_view text) override {
        write_all(STDERR_FILENO, text);
        log_.write("err", text);
    }

private:
    LogWriter log_;

    static void write_all(int fd, std::string_view text) {
        while (!text.empty()) {
            const ssize_t n = ::write(fd, text.data(), text.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return;
            }
            text.remove_prefix(static_cast<std::size_t>(n));
        }
    }
};

}  // namespace

std::unique_ptr<System> make_system() {
    return std::make_unique<LinuxSystem>();
}

}  // namespace glow::watchdog
