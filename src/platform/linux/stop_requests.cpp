#include "platform/stop_requests.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

namespace glow::platform {
namespace {

constexpr std::array kStopSignals{SIGTERM, SIGINT, SIGHUP};
constexpr char kEndWatch = 0;  // no signal has number 0

// The self-pipe. Made once and never closed: a handler that read the write end's number just
// before a close would otherwise write into whatever took that number next.
std::array<int, 2> signal_pipe{-1, -1};
std::atomic<bool> watching{false};

void on_stop_signal(int signal) {
    if (!watching.load()) return;  // the watch is over: the process is on its way out already
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    (void)::write(signal_pipe[1], &byte, 1);  // a full pipe already holds a request
    errno = saved;
}

std::string signal_name(int signal) {
    switch (signal) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "signal " + std::to_string(signal);
    }
}

bool make_pipe_once() {
    static const bool made = ::pipe2(signal_pipe.data(), O_CLOEXEC | O_NONBLOCK) == 0;
    return made;
}

void drain(int fd) {
    std::array<char, 64> stale{};
    while (::read(fd, stale.data(), stale.size()) > 0) {
    }
}

}  // namespace

struct StopRequests::State {
    std::thread watcher;
};

StopRequests::StopRequests(std::function<void(const std::string& what)> on_request)
    : state_(std::make_unique<State>()) {
    if (!make_pipe_once()) return;  // the default actions stay
    const int fd = signal_pipe[0];
    drain(fd);
    watching.store(true);

    struct sigaction action {};
    action.sa_handler = &on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kStopSignals) ::sigaction(signal, &action, nullptr);

    state_->watcher = std::thread([fd, on_request = std::move(on_request)] {
        for (;;) {
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            char byte = kEndWatch;
            const auto got = ::read(fd, &byte, 1);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got <= 0 || byte == kEndWatch) return;
            on_request(signal_name(static_cast<unsigned char>(byte)));
        }
    });
}

// The handlers stay: a second Ctrl+C while the window and the engine close must not turn a
// normal end into a death by signal. They are reset by exec, so no started program inherits them.
StopRequests::~StopRequests() {
    if (!state_->watcher.joinable()) return;
    watching.store(false);
    const char end = kEndWatch;
    // A full pipe takes the mark once the watcher, awake by then, has read on.
    while (::write(signal_pipe[1], &end, 1) < 0 && (errno == EINTR || errno == EAGAIN)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    state_->watcher.join();
}

}  // namespace glow::platform
