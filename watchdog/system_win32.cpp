/*
 * Carries out the supervisor's actions on Windows: it waits on process handles, starts instances
 * that share this process's standard streams, and sends each message to a stream and then to the
 * log. Text is UTF-8 inside the program and is converted by widen and narrow where the system
 * wants or gives UTF-16. A successful start passes the new process's handles to a Child, which
 * closes them when it is destroyed.
 */
#include <windows.h>

#include <utility>

#include "command_line.hpp"
#include "log_file.hpp"
#include "system.hpp"

namespace glow::watchdog {

std::string narrow(std::wstring_view utf16) {
    // A length of 0 is an error for the conversion call, so empty text is answered here.
    if (utf16.empty()) return {};
    const int size = static_cast<int>(utf16.size());
    // The first call only measures, the second fills. With an explicit length the input needs no
    // terminator and none is counted: "é" is one UTF-16 unit and gives n = 2.
    const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, out.data(), n, nullptr, nullptr);
    return out;
}

namespace {

std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int size = static_cast<int>(utf8.size());
    // Measures and then fills, as narrow does. Without MB_ERR_INVALID_CHARS, invalid UTF-8 is
    // replaced rather than refused.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), n);
    return out;
}

Failure os_failure(DWORD code) {
    wchar_t* buffer = nullptr;
    // The system allocates the buffer and stores its address through the cast pointer. If no text
    // is found, `buffer` stays null and `length` 0, and the result holds only the error number.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring message(buffer != nullptr ? buffer : L"", length);
    if (buffer != nullptr) LocalFree(buffer);
    // System messages usually end in a line break, which would separate the text from the number
    // added below.
    while (!message.empty() &&
           (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
        message.pop_back();
    }
    return Failure{narrow(message) + " (os error " + std::to_string(code) + ")"};
}

// Owns one kernel handle and closes it once.
class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    [[nodiscard]] HANDLE get() const { return handle_; }
    // Windows has two values for "no handle": OpenProcess returns null on failure, other calls
    // INVALID_HANDLE_VALUE.
    [[nodiscard]] bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    void reset() {
        if (valid()) CloseHandle(handle_);
        // Clearing the handle makes a later reset, or the destructor after an early reset, do
        // nothing.
        handle_ = nullptr;
    }

private:
    HANDLE handle_;
};

class Child final : public Instance {
public:
    // Takes ownership of both handles. The thread handle is kept only to be closed, and the open
    // process handle keeps the id from being reused meanwhile.
    explicit Child(const PROCESS_INFORMATION& info)
        : process_(info.hProcess), thread_(info.hThread), id_(info.dwProcessId) {}
    [[nodiscard]] std::uint32_t id() const override { return id_; }
    Outcome<std::uint32_t> wait() override {
        if (WaitForSingleObject(process_.get(), INFINITE) == WAIT_FAILED) return os_failure(GetLastError());
        DWORD code = 0;
        // Read only after the wait, since a process still running would report STILL_ACTIVE (259).
        // GetLastError is read at once on failure, before another call can change it.
        if (!GetExitCodeProcess(process_.get(), &code)) return os_failure(GetLastError());
        return std::uint32_t{code};
    }

private:
    Handle process_;
    Handle thread_;
    DWORD id_;
};

class WindowsSystem final : public System {
public:
    std::optional<std::uint32_t> wait_for_exit_code(std::uint32_t pid) override {
        // The wait needs SYNCHRONIZE and the exit code needs the query right. A process that is
        // gone and one that may not be opened both give nothing, which run takes as a crash.
        Handle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pid));
        if (!process.valid()) return std::nullopt;
        WaitForSingleObject(process.get(), INFINITE);  // however it went, the exit code tells
        DWORD code = 0;
        const bool read = GetExitCodeProcess(process.get(), &code) != 0;
        process.reset();
        if (!read) return std::nullopt;
        return std::uint32_t{code};
    }

    void sleep(std::chrono::milliseconds duration) override { Sleep(static_cast<DWORD>(duration.count())); }

    Outcome<std::unique_ptr<Instance>> start(const std::string& path) override {
        const std::wstring program = widen(path);
        // Not const, because CreateProcessW may write into the command line buffer.
        std::wstring line = restart_command_line(program);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        // These reach the child only because CreateProcessW is told to inherit handles (TRUE);
        // other inheritable handles of this process are passed on with them.
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION info{};
        // The program is named on its own, so it is never searched for or completed with ".exe".
        if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                            nullptr, &startup, &info)) {
            return os_failure(GetLastError());
        }
        return std::make_unique<Child>(info);
    }

    bool session_ending() override { return GetSystemMetrics(SM_SHUTTINGDOWN) != 0; }
    void write_out(std::string_view text) override {
        write_all(STD_OUTPUT_HANDLE, text);
        log_.write("out", text);
    }
    void write_err(std::string_view text) override {
        write_all(STD_ERROR_HANDLE, text);
        log_.write("err", text);
    }

private:
    LogWriter log_;

    // Written as bytes, so a line ends in a bare line feed as on Linux.
    static void write_all(DWORD stream, std::string_view text) {
        // Looked up for each write and not closed here, as the handle is only borrowed. Without a
        // stream the text is dropped, but the caller still logs it.
        const HANDLE handle = GetStdHandle(stream);
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
        while (!text.empty()) {
            DWORD written = 0;
            // A write may take only part of the text, so the loop continues with the rest. Zero
            // bytes written ends it too, or it could repeat for ever.
            if (!WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
                written == 0) {
                return;
            }
            text.remove_prefix(written);
        }
    }
};

}  // namespace

// A fault ends the process at once, with the fault's code as its exit code: no error-report or
// debugger dialog keeps a dead process open. The error mode is inherited by every instance this
// supervisor starts (none is started with CREATE_DEFAULT_ERROR_MODE). The shell does the same for
// itself (src/platform/win32/fault_mode.cpp; this program links nothing of the shell's).
static void end_at_once_on_faults() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    using WerSetFlagsFunction = HRESULT(WINAPI*)(DWORD);
    // GetModuleHandleW adds no reference, so there is nothing to free. The function is looked up
    // at run time, and a system without it skips this step.
    if (const HMODULE kernel = GetModuleHandleW(L"kernel32.dll"); kernel != nullptr) {
        // WER_FAULT_REPORTING_NO_UI, where the system has error reporting.
        if (auto* set_flags = reinterpret_cast<WerSetFlagsFunction>(
                reinterpret_cast<void*>(GetProcAddress(kernel, "WerSetFlags")))) {
            set_flags(0x20);
        }
    }
    // Unlike the error mode, this filter covers only the current process and is not inherited. The
    // return value matters only if TerminateProcess fails.
    SetUnhandledExceptionFilter([](EXCEPTION_POINTERS* fault) -> LONG {
        TerminateProcess(GetCurrentProcess(), fault->ExceptionRecord->ExceptionCode);
        return EXCEPTION_EXECUTE_HANDLER;
    });
}

std::unique_ptr<System> make_system() {
    // Comes before the system object exists, so no instance can be started without inheriting the
    // error mode.
    end_at_once_on_faults();
    return std::make_unique<WindowsSystem>();
}

}  // namespace glow::watchdog
