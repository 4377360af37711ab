// Windows (under Wine): a real access violation in a stand-in shell that set the shell's fault
// handling ends it at once with 0xC0000005, without the system's crash debugger (the prefix's
// AeDebug entry points at a recorder for the length of the test), and the real supervisor restarts
// it; the restarted instance inherits the error mode, and the supervisor's log file records it all.
#include <windows.h>
//
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "background_process.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

namespace glow::test {
namespace {

namespace fs = std::filesystem;

constexpr const wchar_t* kAeDebug = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug";
constexpr UINT kShellErrorMode = SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<std::wstring> read_value(const wchar_t* name) {
    wchar_t buffer[2048];
    DWORD bytes = sizeof buffer;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kAeDebug, name, RRF_RT_REG_SZ, nullptr, buffer, &bytes) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(buffer);
}

void write_value(const wchar_t* name, const std::optional<std::wstring>& value) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kAeDebug, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    if (value) {
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value->c_str()),
                       static_cast<DWORD>((value->size() + 1) * sizeof(wchar_t)));
    } else {
        RegDeleteValueW(key, name);
    }
    RegCloseKey(key);
}

// The system's crash debugger is the stand-in in its recording mode while this lives.
class RecordingCrashDebugger {
public:
    // The system starts the debugger with an environment of its own: the record file is named on
    // its command line.
    RecordingCrashDebugger(const fs::path& standin, const fs::path& record)
        : debugger_(read_value(L"Debugger")), auto_(read_value(L"Auto")) {
        write_value(L"Debugger",
                    L"\"" + standin.wstring() + L"\" debugger \"" + record.wstring() + L"\" %ld %ld");
        write_value(L"Auto", L"1");
    }
    ~RecordingCrashDebugger() {
        write_value(L"Debugger", debugger_);
        write_value(L"Auto", auto_);
    }

private:
    std::optional<std::wstring> debugger_;
    std::optional<std::wstring> auto_;
};

struct Environment {
    TempDir dir{"glowmere-fault"};
    fs::path record = dir / "starts.txt";
    fs::path watchdog_log = dir / "com.glowmere.player" / "logs" / "watchdog.log";
    Environment() {
        _putenv_s("GLOWMERE_FAULT_RECORD", record.string().c_str());
        _putenv_s("GLOWMERE_FAULT_GO", watchdog_log.string().c_str());
        _putenv_s("LOCALAPPDATA", dir.path().string().c_str());
    }
};

const fs::path standin = self_dir() / "fault_standin.exe";

TEST(FaultsOnWindows, WithoutTheShellsHandlingTheCrashDebuggerIsStarted) {
    // The control case: it shows that the recorder below does see a debugger being started.
    Environment environment;
    RecordingCrashDebugger recorder(standin, environment.record);
    BackgroundProcess faulting(standin, {"unprotected"});
    EXPECT_EQ(static_cast<DWORD>(faulting.wait()), 0xC0000005U);
    EXPECT_NE(read_all(environment.record).find("debugger"), std::string::npos)
        << read_all(environment.record);
}

TEST(FaultsOnWindows, AnAccessViolationEndsTheShellAtOnceAndTheSupervisorRestartsIt) {
    Environment environment;
    RecordingCrashDebugger recorder(standin, environment.record);
    BackgroundProcess shell(standin, {"protected"});
    const std::string pid = std::to_string(shell.pid());
    ProcessOptions options;
    options.time_limit = std::chrono::seconds(120);
    const auto supervised = run_process(self_dir() / "watchdog-fast.exe", {standin.string(), pid}, options);
    EXPECT_EQ(static_cast<DWORD>(shell.wait()), 0xC0000005U);

    EXPECT_EQ(supervised.exit_code, 0) << supervised.out << supervised.err;
    EXPECT_NE(supervised.out.find("Initial process (PID " + pid +
                                  ") crashed with exit code -1073741819. Starting restart loop...\n"),
              std::string::npos)
        << supervised.out;
    EXPECT_NE(supervised.out.find("Application exited normally. Watchdog stopping.\n"), std::string::npos)
        << supervised.out;

    // Who started, with which error mode: no crash debugger in between, and the restarted instance
    // ends up with the shell's mode. It inherits the supervisor's where the system passes error
    // modes on to child processes, as Windows does; Wine does not (its children start with 0),
    // which the first line shows: the test's own mode did not reach its child either.
    EXPECT_EQ(read_all(environment.record).find("debugger"), std::string::npos)
        << read_all(environment.record);
    std::stringstream lines(read_all(environment.record));
    std::vector<std::pair<UINT, std::string>> starts;
    for (UINT mode = 0; lines >> mode;) {
        std::string what;
        lines >> what;
        starts.emplace_back(mode, what);
    }
    ASSERT_EQ(starts.size(), 3U) << read_all(environment.record);
    EXPECT_EQ(starts[0].second, "protected");
    EXPECT_EQ(starts[1].second, "--no-watchdog");
    EXPECT_EQ(starts[2], (std::pair<UINT, std::string>{kShellErrorMode, "own"}));
    const bool inherits = starts[0].first == GetErrorMode();
    if (inherits) {
        EXPECT_EQ(starts[1].first, kShellErrorMode)
            << "the restarted instance did not inherit the supervisor's mode";
    } else {
        std::printf(
            "this system does not pass the error mode on to child processes (test: %u, its child: %u)\n",
            GetErrorMode(), starts[0].first);
    }

    const auto log = read_all(environment.watchdog_log);
    EXPECT_NE(log.find("] out: Initial process (PID " + pid + ") crashed with exit code -1073741819."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("] out: Watchdog exiting."), std::string::npos) << log;
}

}  // namespace
}  // namespace glow::test
