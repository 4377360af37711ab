#include "platform/linux/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>

#include "platform/linux/errno_text.hpp"
#include "platform/linux/unique_fd.hpp"

namespace glow::posix {
namespace {

// Records the intermediate child and the grandchild send back through the status pipe. Each is
// one write far below PIPE_BUF, so records never interleave.
struct Record {
    char kind;  // 'P': grandchild pid, 'E': exec failed, 'F': fork failed
    std::int32_t value;
};

void send(int fd, char kind, std::int32_t value) {
    const Record record{kind, value};
    while (::write(fd, &record, sizeof record) < 0 && errno == EINTR) {
    }
}

}  // namespace

Result<pid_t> spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                             bool new_session) {
    // Everything the children need is prepared here: after fork only async-signal-safe calls.
    std::string path = program.string();
    std::vector<std::string> storage{path};
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : storage) argv.push_back(argument.data());
    argv.push_back(nullptr);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return make_error(errno_text(errno));
    UniqueFd status_read(fds[0]);
    UniqueFd status_write(fds[1]);

    const pid_t child = ::fork();
    if (child < 0) return make_error(errno_text(errno));
    if (child == 0) {
        // Whatever the process holds that is not marked close-on-exec (GTK, WebKit, tool pipes)
        // must not reach the program: mark every descriptor above the standard three.
        ::syscall(SYS_close_range, 3U, UINT_MAX, 4U /* CLOSE_RANGE_CLOEXEC */);
        if (new_session) ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            ::signal(SIGPIPE, SIG_DFL);  // the shell ignores it; a program starts with the default
            ::execv(path.c_str(), argv.data());
            send(fds[1], 'E', errno);
            ::_exit(127);
        }
        if (grandchild < 0)
            send(fds[1], 'F', errno);
        else
            send(fds[1], 'P', grandchild);
        ::_exit(0);
    }
    status_write.reset();

    // The pipe reaches end-of-file once the intermediate child has exited and the grandchild has
    // either executed the program (close-on-exec) or exited.
    pid_t grandchild = -1;
    int failure = 0;
    Record record{};
    for (;;) {
        const ssize_t n = ::read(status_read.get(), &record, sizeof record);
        if (n < 0 && errno == EINTR) continue;
        if (n != static_cast<ssize_t>(sizeof record)) break;
        if (record.kind == 'P')
            grandchild = record.value;
        else
            failure = record.value;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (failure != 0) return make_error(errno_text(failure));
    if (grandchild <= 0) return make_error(errno_text(ECHILD));
    return grandchild;
}

}  // namespace glow::posix
