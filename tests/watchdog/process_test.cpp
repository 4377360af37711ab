// The supervisor program end to end: watchdog-fast (short delays, otherwise the shipped sources)
// watching real processes and restarting a helper that records how it was started.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "background_process.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#endif

namespace glow::test {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr const char* kExe = ".exe";
// Passed to the helper as the way it should end. A Windows exit code has 32 bits, and the
// supervisor shows it signed for the initial process but in hexadecimal for a restarted one.
constexpr const char* kCrashCode = "3221225477";  // 0xC0000005, an access violation
constexpr const char* kCrashShownInitially = "-1073741819";
constexpr const char* kCrashStatus = "exit code: 0xc0000005";
#else
constexpr const char* kExe = "";
// Here the helper is to end by signal 15, which is reported as 128 + 15 = 143 in both wordings.
constexpr const char* kCrashCode = "signal:15";
constexpr const char* kCrashShownInitially = "143";
constexpr const char* kCrashStatus = "exit code: 143";
#endif
// No system hands out this id (above Linux's pid_max; Windows ids are small multiples of 4).
constexpr const char* kUnknownPid = "4294967292";

fs::path program(const std::string& name) {
    return self_dir() / (name + kExe);
}
const fs::path& watchdog() {
    static const fs::path path = program("watchdog-fast");
    return path;
}
const fs::path& helper() {
    static const fs::path path = program("watchdog_test_helper");
    return path;
}

// The system's own wording of an error, as the supervisor must show it.
std::string os_error(int code) {
#ifdef _WIN32
    // FormatMessageW allocates this buffer itself, so it has to be released with LocalFree. If the
    // call fails, the pointer stays null and the length 0, which gives an empty text.
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring wide(buffer != nullptr ? buffer : L"", length);
    if (buffer != nullptr) LocalFree(buffer);
    // System messages end in a line break, which would otherwise split the supervisor's one-line
    // error.
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' '))
        wide.pop_back();
    // The first call only measures. Since the length is passed in, no terminator is counted and n
    // is the exact size of the string.
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string text(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n, nullptr,
                        nullptr);
#else
    const std::string text = std::strerror(code);
#endif
    return text + " (os error " + std::to_string(code) + ")";
}

// This and the helpers below rebuild the supervisor's output piece by piece, so that a test can
// compare the whole stream and notice extra lines too.
std::string starting(const std::string& pid, const std::string& path) {
    return "Watchdog starting - monitoring PID " + pid + " at: " + path + "\n";
}
std::string undetermined(const std::string& pid) {
    return "Could not determine exit status for PID " + pid + ". Assuming crash. Starting restart loop...\n";
}
// The wording is fixed: it says 2 seconds even though the program tested here waits for less.
std::string retrying(int n) {
    return "retrying " + std::to_string(n) + "/3 - Starting application in 2 seconds..\n";
}
const std::string kSlowRetry = "failures detected,waiting 10 seconds before retry..\n";
std::string started(const std::string& pid) {
    return "Application started with PID: " + pid + "\n";
}
std::string crashed(const std::string& status) {
    return "Application crashed with status: " + status + "\n";
}
const std::string kRestartedEndedNormally =
    "Application exited normally. Watchdog stopping.\nWatchdog exiting.\n";
// A restarted helper writes this once, so the number of markers on stderr equals the number of
// instances.
const std::string kHelperMarker = "restarted instance\n";

// One run of the helper as the supervisor started it.
struct HelperRun {
    std::string pid;
    std::string cwd;
    // Open descriptors as comma-separated numbers, in the form inheritable_fds builds.
    std::string fds;
    std::vector<std::string> argv;
};

// What restarted helpers do (through the environment they inherit) and what they recorded.
class Restarts {
public:
    // The plan lists how the restarted helpers end, separated by commas and used in order: "1,0"
    // makes the first exit with 1 and the second with 0. The supervisor runs in the temporary
    // folder, so a test can check that its children do too.
    explicit Restarts(const std::string& plan) {
        options.env["GLOWMERE_WD_RECORD"] = record_.string();
        options.env["GLOWMERE_WD_PLAN"] = plan;
        options.working_dir = dir_.path();
    }

    // Reads one line per helper: pid, folder and descriptors, then its arguments, separated by
    // tabs. If no helper ever ran there is no file, and the list is empty.
    [[nodiscard]] std::vector<HelperRun> runs() const {
        std::vector<HelperRun> out;
        std::ifstream in(record_, std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> fields;
            std::stringstream items(line);
            for (std::string field; std::getline(items, field, '\t');) fields.push_back(field);
            // getline yields nothing after a final tab, so an empty last argument would vanish. It
            // is put back here: "a", tab, "b", tab gives three fields.
            if (line.back() == '\t') fields.emplace_back();
            HelperRun run;
            // at() throws on a line with too few fields, so a damaged record fails the test, and
            // begin() + 3 below is in range.
            run.pid = fields.at(0);
            run.cwd = fields.at(1);
            run.fds = fields.at(2);
            run.argv.assign(fields.begin() + 3, fields.end());
            out.push_back(run);
        }
        return out;
    }
    [[nodiscard]] const fs::path& dir() const { return dir_.path(); }

    ProcessOptions options;

private:
    TempDir dir_{"glowmere-watchdog"};
    // Built from dir_, which therefore has to be declared before it.
    fs::path record_ = dir_ / "runs.txt";
};

TEST(WatchdogProgram, ArgumentErrorsStartNothing) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::string usage = "Usage: watchdog <app_executable_path> <pid>\n";
    const std::string app = helper().string();
    // Unlike in the tests of run, the program name is not listed here, so one argument is still
    // too few.
    const Case cases[] = {
        {{}, usage},
        {{app}, usage},
        {{app, "-1"}, "Invalid PID: -1\n"},
        {{app, "+"}, "Invalid PID: +\n"},
        {{app, ""}, "Invalid PID: \n"},
        {{app, " 42"}, "Invalid PID:  42\n"},
        {{app, "42 "}, "Invalid PID: 42 \n"},
        {{app, "4294967296"}, "Invalid PID: 4294967296\n"},
    };
    for (const auto& c : cases) {
        // A new record for each case, so a restart in one cannot be mistaken for one in the next.
        Restarts restarts("0");
        const auto result = run_process(watchdog(), c.args, restarts.options);
        EXPECT_EQ(result.exit_code, 1) << c.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
        EXPECT_TRUE(restarts.runs().empty());
    }
}

TEST(WatchdogProgram, InitialProcessEndingNormallyEndsSupervision) {
    // The watched helper is a child of this test and not of the supervisor, which therefore has to
    // learn the exit code of a process it did not start.
    BackgroundProcess watched(helper(), {"watched", "0"});
    const std::string pid = std::to_string(watched.pid());
    Restarts restarts("0");
    const auto result = run_process(watchdog(), {helper().string(), pid}, restarts.options);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, starting(pid, helper().string()) + "Initial process (PID " + pid +
                              ") exited normally (code 0). Watchdog stopping.\n");
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(restarts.runs().empty());
    EXPECT_EQ(watched.wait(), 0);  // its own parent still learns how it ended
}

#ifndef _WIN32
// The set of descriptors this process hands to every child.
std::string inheritable_fds() {
    std::string out;
    DIR* dir = opendir("/proc/self/fd");
    std::vector<int> fds;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        // The descriptor used for reading the folder appears in its own listing and is not one
        // that a child would get.
        if (fd == dirfd(dir)) continue;
        const int flags = fcntl(fd, F_GETFD);
        // Without FD_CLOEXEC a descriptor survives exec and so reaches the child. The first three
        // are left out here because they are written outright below.
        if (fd > 2 && flags >= 0 && (flags & FD_CLOEXEC) == 0) fds.push_back(fd);
    }
    closedir(dir);
    // The listing has no promised order, and the result is compared as text.
    std::sort(fds.begin(), fds.end());
    out = "0,1,2";
    for (const int fd : fds) out += "," + std::to_string(fd);
    return out;
}
#endif

TEST(WatchdogProgram, InitialCrashIsFollowedByOneRestartWithOnlyTheSwitch) {
    struct Case {
        std::string end;
        std::string shown;
    };
    // An ordinary error code and a crash, since the two are shown differently on Windows.
    const Case cases[] = {{"1", "1"}, {kCrashCode, kCrashShownInitially}};
    for (const auto& c : cases) {
        BackgroundProcess watched(helper(), {"watched", c.end});
        const std::string pid = std::to_string(watched.pid());
        Restarts restarts("0");
        const auto result = run_process(watchdog(), {helper().string(), pid, "ignored"}, restarts.options);
        const auto runs = restarts.runs();
        // The checks below read runs[0], so the test must stop here if the helper did not run
        // exactly once.
        ASSERT_EQ(runs.size(), 1U) << result.out << result.err;
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, starting(pid, helper().string()) + "Initial process (PID " + pid +
                                  ") crashed with exit code " + c.shown + ". Starting restart loop...\n" +
                                  retrying(1) + started(runs[0].pid) + kRestartedEndedNormally);
        EXPECT_EQ(result.err, kHelperMarker);  // the instance writes to the supervisor's stderr
        // Neither the watched pid nor the surplus "ignored" is passed on to the restarted
        // instance.
        EXPECT_EQ(runs[0].argv, (std::vector<std::string>{helper().string(), "--no-watchdog"}));
        EXPECT_EQ(fs::path(runs[0].cwd), restarts.dir());
#ifndef _WIN32
        EXPECT_EQ(runs[0].fds, inheritable_fds());  // the supervisor adds none of its own
#endif
        // Collects the watched helper before the next case starts another.
        watched.wait();
    }
}

TEST(WatchdogProgram, UnknownProcessThenEveryCrashCountsTowardsTheLongDelay) {
    // Three bad ends and a good one. The unknown initial process does not count as a failure, so
    // the first restart is still 1/3, and the three crashes then bring on the long delay before
    // the fourth.
    Restarts restarts(std::string("1,") + kCrashCode + ",1,0");
    const auto result = run_process(watchdog(), {helper().string(), kUnknownPid}, restarts.options);
    const auto runs = restarts.runs();
    ASSERT_EQ(runs.size(), 4U) << result.out << result.err;
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, starting(kUnknownPid, helper().string()) + undetermined(kUnknownPid) +  //
                              retrying(1) + started(runs[0].pid) + crashed("exit code: 1") +      //
                              retrying(2) + started(runs[1].pid) + crashed(kCrashStatus) +        //
                              retrying(3) + started(runs[2].pid) + crashed("exit code: 1") +      //
                              kSlowRetry + started(runs[3].pid) + kRestartedEndedNormally);
    EXPECT_EQ(result.err, kHelperMarker + kHelperMarker + kHelperMarker + kHelperMarker);
    for (const auto& run : runs)
        EXPECT_EQ(run.argv, (std::vector<std::string>{helper().string(), "--no-watchdog"}));
}

TEST(WatchdogProgram, MissingApplicationIsRetriedForEver) {
    Restarts restarts("0");
    const std::string missing = (restarts.dir() / ("no such program" + std::string(kExe))).string();
    // The supervisor would never end by itself, so the time limit ends it. It has to leave room
    // for three short waits and at least two long ones.
    restarts.options.time_limit = std::chrono::seconds(6);
    const auto result = run_process(watchdog(), {missing, kUnknownPid}, restarts.options);
    EXPECT_TRUE(result.timed_out);  // it never gives up

    // Stopped at some point of the loop: count the long waits seen and rebuild both streams.
    std::size_t slow = 0;
    for (auto at = result.out.find(kSlowRetry); at != std::string::npos;
         at = result.out.find(kSlowRetry, at + 1)) {
        ++slow;
    }
    // One long wait would only show that the limit of three was reached. A second shows that the
    // loop goes on after it.
    ASSERT_GE(slow, 2U) << result.out;
    std::string out =
        starting(kUnknownPid, missing) + undetermined(kUnknownPid) + retrying(1) + retrying(2) + retrying(3);
    for (std::size_t i = 0; i < slow; ++i) out += kSlowRetry;
    EXPECT_EQ(result.out, out);
#ifdef _WIN32
    const std::string failed = "Failed to start application: " + os_error(ERROR_FILE_NOT_FOUND) + "\n";
#else
    const std::string failed = "Failed to start application: " + os_error(ENOENT) + "\n";
#endif
    std::string err;
    // Each quick retry failed, and so did each long one except perhaps the last, which may have
    // been stopped while still waiting. With slow = 2 that makes 3 + 2 - 1 = 4 certain failures
    // and a possible fifth.
    for (std::size_t i = 0; i < 3 + slow - 1; ++i) err += failed;
    if (result.err != err) {
        EXPECT_EQ(result.err, err + failed);  // the last attempt may have been cut off
    }
}

TEST(WatchdogProgram, ApplicationPathWithSpacesReachesTheChildAsOneArgument) {
    Restarts restarts("0");
    // Spaces would split an unquoted path, and a shell would act on the brackets and the
    // ampersand. The helper is copied there so that the path leads to a program that can really
    // start.
    const fs::path dir = restarts.dir() / "Glowmere Player (x86) & more";
    fs::create_directories(dir);
    const fs::path app = dir / ("glowmere player" + std::string(kExe));
    fs::copy_file(helper(), app);
    const auto result = run_process(watchdog(), {app.string(), kUnknownPid}, restarts.options);
    const auto runs = restarts.runs();
    ASSERT_EQ(runs.size(), 1U) << result.out << result.err;
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, starting(kUnknownPid, app.string()) + undetermined(kUnknownPid) + retrying(1) +
                              started(runs[0].pid) + kRestartedEndedNormally);
    // The path must arrive whole as the first argument, with the switch as a separate second one.
    EXPECT_EQ(runs[0].argv, (std::vector<std::string>{app.string(), "--no-watchdog"}));
}

#ifndef _WIN32
TEST(WatchdogProgram, ProcessThatNoLongerExistsCannotBeObserved) {
    std::string pid;
    {
        BackgroundProcess gone(helper(), {"sleep", "0"});
        pid = std::to_string(gone.pid());
        // An ended child keeps its id until its parent has collected it. Only after this wait does
        // the id name no process.
        gone.wait();
    }
    Restarts restarts("0");
    const auto result = run_process(watchdog(), {helper().string(), pid}, restarts.options);
    const auto runs = restarts.runs();
    ASSERT_EQ(runs.size(), 1U) << result.out << result.err;
    EXPECT_EQ(result.out, starting(pid, helper().string()) + undetermined(pid) + retrying(1) +
                              started(runs[0].pid) + kRestartedEndedNormally);
}

TEST(WatchdogProgram, WatchedProcessStoppedAndContinuedBehavesAsUntraced) {
    // The helper stops itself before it ends with 5. A tracer is told of stops as well as of the
    // end, so the supervisor must let the stop pass and report only the final code.
    BackgroundProcess watched(helper(), {"stop-then", "5"});
    const std::string pid = std::to_string(watched.pid());
    Restarts restarts("0");
    const auto result = run_process(watchdog(), {helper().string(), pid}, restarts.options);
    const auto runs = restarts.runs();
    ASSERT_EQ(runs.size(), 1U) << result.out << result.err;
    EXPECT_EQ(result.out, starting(pid, helper().string()) + "Initial process (PID " + pid +
                              ") crashed with exit code 5. Starting restart loop...\n" + retrying(1) +
                              started(runs[0].pid) + kRestartedEndedNormally);
    EXPECT_EQ(watched.wait(), 5);
}

TEST(WatchdogProgram, InheritedIgnoredChildSignalDoesNotHideExitCodes) {
    // An ignored SIGCHLD is inherited through exec. (Our own wait for the supervisor cannot work
    // meanwhile, so its exit code is not looked at here.)
    Restarts restarts("1,0");
    restarts.options.time_limit = std::chrono::seconds(20);
    // While SIGCHLD is ignored, Linux discards the status of ended children and a wait for them
    // fails. A supervisor that kept this setting could not report the "exit code: 1" expected
    // below.
    const auto previous = signal(SIGCHLD, SIG_IGN);
    const auto result = run_process(watchdog(), {helper().string(), kUnknownPid}, restarts.options);
    // Put back at once, because later tests need the exit codes of their own children.
    signal(SIGCHLD, previous);
    const auto runs = restarts.runs();
    ASSERT_EQ(runs.size(), 2U) << result.out << result.err;
    EXPECT_EQ(result.out, starting(kUnknownPid, helper().string()) + undetermined(kUnknownPid) + retrying(1) +
                              started(runs[0].pid) + crashed("exit code: 1") + retrying(2) +
                              started(runs[1].pid) + kRestartedEndedNormally);
}

// Whether this process has a running watchdog-fast child.
bool supervisor_running() {
    const std::string parent = std::to_string(getpid());
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only folders with purely numeric names in /proc stand for processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        // A process may end between the listing and this read. The text is then empty and the
        // entry is skipped below.
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The name stands in parentheses and may itself contain one, so the last is taken. From
        // "812 (watchdog-fast) S 800", skipping the parenthesis and the blank leaves "S 800": the
        // state, then the parent's id.
        const auto close = text.rfind(')');
        if (close == std::string::npos || text.find("(watchdog-fast)") == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        std::string state;
        std::string ppid;
        rest >> state >> ppid;
        if (ppid == parent) return true;
    }
    return false;
}

TEST(WatchdogProgram, TracingAllowedOnlyAfterTheSupervisorStartedStillObservesTheExitCode) {
    BackgroundProcess watched(helper(), {"watched", "6"});
    const auto id = static_cast<pid_t>(watched.pid());
    // Holding the tracer's place refuses the supervisor as a late PR_SET_PTRACER would; it is
    // given up once the supervisor is running, well within its 2 s of retries. Attach and detach
    // must come from one thread, the tracer.
    std::thread holder([id] {
        if (ptrace(PTRACE_SEIZE, id, nullptr, nullptr) != 0) return;
        // Gives up after about 1000 * 5 ms = 5 s, so the thread ends even if no supervisor
        // appears.
        for (int i = 0; i < 1000 && !supervisor_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Leaves the supervisor time to try attaching and be refused while the place is still
        // taken.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // PTRACE_SEIZE leaves the process running, but detaching requires it to be stopped. It is
        // therefore interrupted, and the stop is awaited before the detach.
        ptrace(PTRACE_INTERRUPT, id, nullptr, nullptr);
        int status = 0;
        waitpid(id, &status, __WALL);
        ptrace(PTRACE_DETACH, id, nullptr, nullptr);
    });
    const std::string pid = std::to_string(id);
    Restarts restarts("0");
    const auto result = run_process(watchdog(), {helper().string(), pid}, restarts.options);
    // Joined before the first ASSERT, which may return from the test: destroying a thread that is
    // still joinable ends the whole program.
    holder.join();
    const auto runs = restarts.runs();
    ASSERT_EQ(runs.size(), 1U) << result.out << result.err;
    EXPECT_EQ(result.out, starting(pid, helper().string()) + "Initial process (PID " + pid +
                              ") crashed with exit code 6. Starting restart loop...\n" + retrying(1) +
                              started(runs[0].pid) + kRestartedEndedNormally);
    EXPECT_EQ(watched.wait(), 6);
}

TEST(WatchdogProgram, RefusedTracingStillWaitsForTheEndThenAssumesACrash) {
    // Sleeps for far longer than the test takes, so its end comes from the kill below.
    BackgroundProcess watched(helper(), {"sleep", "60000"});
    const auto id = static_cast<pid_t>(watched.pid());
    // Someone else is already tracing it, so the supervisor's attach is refused.
    ASSERT_EQ(ptrace(PTRACE_SEIZE, id, nullptr, nullptr), 0) << std::strerror(errno);
    const std::string pid = std::to_string(id);
    // Ends the helper from a second thread, because this one is blocked in run_process until the
    // supervisor is done. It uses watched by reference and is joined while that object still
    // exists.
    std::thread ender([&watched] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // past the supervisor's retries
        watched.kill();
    });
    Restarts restarts("0");
    const auto result = run_process(watchdog(), {helper().string(), pid}, restarts.options);
    ender.join();
    const auto runs = restarts.runs();
    ASSERT_EQ(runs.size(), 1U) << result.out << result.err;
    // The supervisor noticed the end but could not read the code, so it takes the same path as for
    // an unknown process and restarts once.
    EXPECT_EQ(result.out, starting(pid, helper().string()) + undetermined(pid) + retrying(1) +
                              started(runs[0].pid) + kRestartedEndedNormally);
    // The kill is signal 9, so the parent sees 128 + 9 = 137, a code the supervisor had no access
    // to.
    EXPECT_EQ(watched.wait(), 128 + 9);
}
#endif

}  // namespace
}  // namespace glow::test
