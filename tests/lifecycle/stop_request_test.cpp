// A request to stop from outside ends the shell normally, with its real supervisor: the player
// (its test variant with a headless stand-in engine whose window stays open until the engine is
// asked to quit) starts as at login, launches `watchdog` beside itself and, once watched, is asked
// to stop. Linux: the signals a session's end, a service manager and a terminal send. Windows (under
// Wine): a plain close request (taskkill without /F) and the end of the session. Each case: exit
// code 0, one line naming the request, the supervisor stops by its own rule, nothing restarted.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#ifdef _WIN32
const std::string kExe = ".exe";
#else
const std::string kExe;
#endif

enum class Request { sigterm, sigint, sighup, close_request, session_end };

struct Case {
    const char* name;
    Request request;
    const char* line;
};

#ifdef _WIN32
struct Found {
    DWORD pid;
    std::vector<HWND> windows;
};

BOOL CALLBACK collect(HWND window, LPARAM context) {
    auto* found = reinterpret_cast<Found*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == found->pid) found->windows.push_back(window);
    return TRUE;
}

// What the session manager does at a logoff: asks every top-level window, then tells it.
void end_session_of(DWORD pid) {
    Found found{pid, {}};
    EnumWindows(&collect, reinterpret_cast<LPARAM>(&found));
    ASSERT_FALSE(found.windows.empty()) << "the shell has no top-level window to hear of the session's end";
    for (HWND window : found.windows) {
        DWORD_PTR agreed = 0;
        SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 10000, &agreed);
        EXPECT_NE(agreed, 0U) << "the shell refused the session's end";
    }
    for (HWND window : found.windows) {
        DWORD_PTR ignored = 0;
        SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 10000, &ignored);
    }
}
#endif

void deliver(Request request, std::uint32_t pid) {
#ifdef _WIN32
    if (request == Request::close_request) {
        const auto taskkill =
            glow::test::run_process("C:\\windows\\system32\\taskkill.exe", {"/PID", std::to_string(pid)});
        EXPECT_EQ(taskkill.exit_code, 0) << taskkill.out << taskkill.err;
    } else {
        end_session_of(pid);
    }
#else
    const int sig = request == Request::sigterm ? SIGTERM : request == Request::sigint ? SIGINT : SIGHUP;
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), sig), 0);
#endif
}

int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

class StopRequest : public ::testing::TestWithParam<Case> {};

TEST_P(StopRequest, EndsTheShellNormallyAndItsSupervisorWithIt) {
    const Case& c = GetParam();
    glow::test::TempDir dir("glowmere-stop");
    const fs::path folder = dir / "Glowmere Player";
    fs::create_directories(folder);
    const fs::path shell = folder / ("glowmere-player" + kExe);
    fs::copy_file(glow::test::self_dir() / ("lifecycle_standin_player" + kExe), shell);
    fs::copy_file(glow::test::self_dir() / ("watchdog" + kExe), folder / ("watchdog" + kExe));
    const fs::path pid_file = dir / "pid";

    glow::test::ProcessOptions options;
    options.env = {{"XDG_CONFIG_HOME", (dir / "config").string()},
                   {"GLOWMERE_STANDIN_PID_FILE", pid_file.string()}};
    // The supervisor reads the shell's exit code by tracing it, and LeakSanitizer cannot run in a
    // traced process: it would stop the shell at exit with false reports.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    options.env["ASAN_OPTIONS"] = std::string(sanitizer != nullptr ? sanitizer : "") + ":detect_leaks=0";
    options.time_limit = 60s;
    // Returns once every holder of the output pipes has ended: the shell and its supervisor.
    auto running =
        std::async(std::launch::async, [&] { return glow::test::run_process(shell, {}, options); });

    std::uint32_t pid = 0;
    const auto deadline = std::chrono::steady_clock::now() + 50s;
    while (pid == 0 && std::chrono::steady_clock::now() < deadline &&
           running.wait_for(50ms) == std::future_status::timeout) {
        std::ifstream(pid_file) >> pid;
    }
    if (pid != 0) deliver(c.request, pid);
    const auto outcome = running.get();
    ASSERT_NE(pid, 0U) << "the shell never ran watched:\n" << outcome.out << outcome.err;
    ASSERT_FALSE(outcome.timed_out) << outcome.out << outcome.err;

    EXPECT_EQ(outcome.exit_code, 0) << outcome.out << outcome.err;
    EXPECT_EQ(count(outcome.out, std::string("asked to stop (") + c.line + "); ending\n"), 1) << outcome.out;
    const std::string stopping =
        "Initial process (PID " + std::to_string(pid) + ") exited normally (code 0). Watchdog stopping.\n";
    EXPECT_EQ(count(outcome.out, stopping), 1) << outcome.out;
    EXPECT_EQ(count(outcome.out, "retrying"), 0) << outcome.out;
    EXPECT_EQ(count(outcome.out, "Application started"), 0) << outcome.out;
    EXPECT_EQ(outcome.err, "");
}

const Case kCases[] = {
#ifdef _WIN32
    {"close_request", Request::close_request, "WM_CLOSE"},
    {"session_end", Request::session_end, "WM_ENDSESSION"},
#else
    {"sigterm", Request::sigterm, "SIGTERM"},
    {"sigint", Request::sigint, "SIGINT"},
    {"sighup", Request::sighup, "SIGHUP"},
#endif
};

INSTANTIATE_TEST_SUITE_P(Requests, StopRequest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
