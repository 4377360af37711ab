/*
 * Runs a program to its end and returns its exit code and what it wrote to standard output and
 * standard error, kept apart. The parent polls both pipes together, so a child filling one while
 * the other is quiet does not get stuck, and it collects the child only after that loop. When the
 * time limit passes first, the child is killed and the output read so far is kept.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "support/run_process.hpp"

extern char** environ;

namespace glow::test {
namespace {

// Owns both ends of a pipe. An end set to -1 is closed already, and the destructor skips it.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        // Close-on-exec keeps these descriptors out of the child; the copies that dup2 puts on 1
        // and 2 lack the flag and stay open.
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() {
        if (read >= 0) close(read);
        if (write >= 0) close(write);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
};

std::vector<std::string> child_environment(const ProcessOptions& options) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string item(*entry);
        const auto eq = item.find('=');
        // Splits at the first '=', so A=b=c gives the name A and the value b=c. An entry without
        // '=' is dropped.
        if (eq != std::string::npos) merged[item.substr(0, eq)] = item.substr(eq + 1);
    }
    // An option without a value removes the inherited variable.
    for (const auto& [name, value] : options.env) {
        if (value) merged[name] = *value;
        else merged.erase(name);
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : merged) out.push_back(name + "=" + value);
    return out;
}

}  // namespace

ProcessOutcome run_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const ProcessOptions& options) {
    Pipe out_pipe;
    Pipe err_pipe;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe.write, 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe.write, 2);
    if (options.working_dir) posix_spawn_file_actions_addchdir_np(&actions, options.working_dir->c_str());

    std::vector<std::string> argv_storage{program.string()};
    argv_storage.insert(argv_storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into argv_storage, which must stay unchanged until the spawn.
    for (auto& arg : argv_storage) argv.push_back(arg.data());
    argv.push_back(nullptr);
    auto env_storage = child_environment(options);
    std::vector<char*> envp;
    for (auto& item : env_storage) envp.push_back(item.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "posix_spawn " + program.string());
    // As long as the parent holds a write end, the matching read end never reports end of file.
    // The -1 stops the destructor from closing the number twice.
    close(out_pipe.write);
    out_pipe.write = -1;
    close(err_pipe.write);
    err_pipe.write = -1;

    ProcessOutcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + options.time_limit;
    std::array<pollfd, 2> fds{pollfd{out_pipe.read, POLLIN, 0}, pollfd{err_pipe.read, POLLIN, 0}};
    std::array<std::string*, 2> sinks{&outcome.out, &outcome.err};
    int open_streams = 2;
    while (open_streams > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A remainder under one millisecond is cut to 0 and counts as timed out.
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            outcome.timed_out = true;
            break;
        }
        const int ready = poll(fds.data(), fds.size(), static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            std::array<char, 65536> buffer;
            const ssize_t n = read(fds[i].fd, buffer.data(), buffer.size());
            if (n > 0) {
                sinks[i]->append(buffer.data(), static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // poll ignores a negative descriptor and zeroes its revents, so each stream is
                // counted off once.
                fds[i].fd = -1;
                --open_streams;
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by SIGKILL (9), as after a timeout, gives 128 + 9 = 137.
    outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

std::filesystem::path self_dir() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

}  // namespace glow::test
