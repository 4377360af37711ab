#pragma once

#include <functional>
#include <memory>
#include <string>

// A request from outside to end the process as a normal end: the session closing, a service
// manager stopping it, a terminal's Ctrl+C. Turned into one call on a thread of its own, so the
// caller may do anything there that is safe from any thread (an engine's quit()).
//   Linux: SIGTERM, SIGINT and SIGHUP; the call gets the signal's name.
//   Windows: a close request (WM_CLOSE, as taskkill without /F sends it) and the end of the
//   session (WM_ENDSESSION) to a hidden top-level window; the call gets the message's name. At
//   the session's end the window's answer waits, for a few seconds at most, until the watcher is
//   destroyed: Windows ends the process once that answer is given.
// Crashes and signals that cannot be caught (SIGKILL, SIGSEGV, SIGABRT) stay what they are.
namespace glow::platform {

class StopRequests {
public:
    // Watches from now until destroyed. `on_request` may be called more than once.
    explicit StopRequests(std::function<void(const std::string& what)> on_request);
    ~StopRequests();
    StopRequests(const StopRequests&) = delete;
    StopRequests& operator=(const StopRequests&) = delete;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace glow::platform
