// A stand-in for the supervised application.
//
// Started by a test as the watched process:
//   helper watched <end>      ends as <end> says once it is being watched (on Linux: once a process
//                             other than its parent traces it, after checking that a signal sent
//                             to itself still arrives)
//   helper stop-then <end>    Linux: as `watched`, but stops itself first and is continued by a
//                             process of its own
//   helper sleep <ms>         sleeps, then ends with 0
// Started by the supervisor (any other arguments): appends one line about itself to the file named
// by GLOWMERE_WD_RECORD (pid, working directory, open fds on Linux, then every argv entry, tab
// separated), writes "restarted instance\n" to standard error and ends as the n-th entry of the
// comma-separated list in GLOWMERE_WD_PLAN says (n = runs recorded before; the last one repeats).
// <end> is an exit code in decimal, or "signal:N" to die of signal N (Linux).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#endif

namespace {

[[noreturn]] void end_as(const std::string& end) {
    // Straight out, without the runtime's exit work (no leak check that could change the code).
#ifndef _WIN32
    if (end.rfind("signal:", 0) == 0) {
        const int signal = std::stoi(end.substr(7));
        ::signal(signal, SIG_DFL);
        ::raise(signal);
    }
    std::fflush(nullptr);
    ::_exit(static_cast<int>(std::stoul(end)));
#else
    ExitProcess(static_cast<UINT>(std::stoul(end)));
#endif
}

#ifndef _WIN32
volatile sig_atomic_t g_got_usr1 = 0;

// A field of /proc/<id>/status as a number (0 when missing).
pid_t status_field(const std::string& id, const std::string& field) {
    std::ifstream status("/proc/" + id + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stoi(line.substr(field.size() + 1));
    }
    return 0;
}

// The parent is the test, which may trace us itself (from one of its threads) to keep the
// supervisor out for a while.
bool watched_by_supervisor() {
    const pid_t thread = status_field("self", "TracerPid");
    return thread != 0 && status_field(std::to_string(thread), "Tgid") != ::getppid();
}

char state_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '?';
}

void wait_until_watched() {
    // Bounded, so that a broken supervisor shows up as a wrong code rather than a hang.
    for (int i = 0; i < 2000 && !watched_by_supervisor(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::signal(SIGUSR1, [](int) { g_got_usr1 = 1; });
    ::raise(SIGUSR1);
    if (g_got_usr1 == 0) end_as("97");
}

void stop_and_get_continued() {
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        // Under a tracer the stop shows before it has really begun (while the signal is handed
        // over), so keep continuing the parent until it runs again (sleeping in its wait for us).
        for (int i = 0; i < 2000; ++i) {
            const char state = state_of(parent);
            if (state == 'T' || state == 't') break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        for (int i = 0; i < 500; ++i) {
            ::kill(parent, SIGCONT);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (state_of(parent) == 'S') break;
        }
        ::_exit(0);
    }
    ::raise(SIGSTOP);
    int status = 0;
    ::waitpid(child, &status, 0);
}

std::string open_fds() {
    std::set<int> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return "?";
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        if (fd != ::dirfd(dir)) fds.insert(fd);
    }
    ::closedir(dir);
    std::string out;
    for (const int fd : fds) out += (out.empty() ? "" : ",") + std::to_string(fd);
    return out;
}
#endif

std::uint32_t own_pid() {
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return static_cast<std::uint32_t>(::getpid());
#endif
}

int restarted(const std::vector<std::string>& args) {
    const char* record_path = std::getenv("GLOWMERE_WD_RECORD");
    const char* plan_text = std::getenv("GLOWMERE_WD_PLAN");
    if (record_path == nullptr || plan_text == nullptr) return 98;

    std::size_t runs_before = 0;
    {
        std::ifstream record(record_path);
        std::string line;
        while (std::getline(record, line)) ++runs_before;
    }
    std::string line = std::to_string(own_pid()) + "\t" + std::filesystem::current_path().string() + "\t";
#ifndef _WIN32
    line += open_fds();
#endif
    for (const auto& arg : args) line += "\t" + arg;
    {
        std::ofstream record(record_path, std::ios::app | std::ios::binary);
        record << line << '\n';
    }
#ifdef _WIN32
    DWORD written = 0;  // as bytes: the C runtime's text mode would add a carriage return
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), "restarted instance\n", 19, &written, nullptr);
#else
    std::fputs("restarted instance\n", stderr);
#endif

    std::vector<std::string> plan;
    std::stringstream items(plan_text);
    for (std::string item; std::getline(items, item, ',');) plan.push_back(item);
    if (plan.empty()) return 98;
    end_as(plan[std::min(runs_before, plan.size() - 1)]);
}

int helper(const std::vector<std::string>& args) {
    const std::string mode = args.size() > 1 ? args[1] : "";
    if (mode == "sleep" && args.size() == 3) {
#ifdef _WIN32
        Sleep(static_cast<DWORD>(std::stoul(args[2])));
#else
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoul(args[2])));
#endif
        return 0;
    }
    if ((mode == "watched" || mode == "stop-then") && args.size() == 3) {
#ifdef _WIN32
        Sleep(300);  // usually lets the supervisor's wait really wait; the result is the same if not
#else
        wait_until_watched();
        if (mode == "stop-then") stop_and_get_continued();
#endif
        end_as(args[2]);
    }
    return restarted(args);
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
        WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), n, nullptr, nullptr);
        args.push_back(arg);
    }
    return helper(args);
}
#else
int main(int argc, char** argv) {
    return helper(std::vector<std::string>(argv, argv + argc));
}
#endif
