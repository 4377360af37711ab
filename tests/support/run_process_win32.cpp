/*
 * Starts a program with its output and error streams redirected into two pipes, and returns its
 * exit code and the captured text. One thread per pipe reads while the calling thread waits for
 * the process, so a full pipe does not stall the child during the wait. On a timeout the process
 * is terminated first; the threads are joined in either case before the result is returned.
 */
#include <windows.h>

#include <stdexcept>
#include <thread>

#include "core/windows_command_line.hpp"
#include "support/run_process.hpp"

namespace glow::test {
namespace {

std::wstring widen(const std::string& text) {
    // MultiByteToWideChar fails on a length of 0, so empty text is answered here.
    if (text.empty()) return {};
    // The first call only measures; the second fills a string of exactly that size. No terminator
    // is counted, because the length is passed in.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    explicit Handle(HANDLE handle) : h(handle) {}
    ~Handle() {
        // Both null and INVALID_HANDLE_VALUE mean there is nothing to close, as different Windows
        // calls report failure differently.
        if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

std::wstring environment_block(const ProcessOptions& options) {
    std::map<std::wstring, std::wstring> merged;  // case-sensitive is fine for tests
    wchar_t* block = GetEnvironmentStringsW();
    // The block is a run of null-terminated entries that ends with an empty one.
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
        std::wstring item(entry);
        // The search starts at 1 because Windows keeps entries whose name begins with '='.
        // "=C:=C:\work" splits into "=C:" and "C:\work".
        const auto eq = item.find(L'=', 1);
        if (eq != std::wstring::npos) merged[item.substr(0, eq)] = item.substr(eq + 1);
    }
    FreeEnvironmentStringsW(block);
    for (const auto& [name, value] : options.env) {
        if (value) merged[widen(name)] = widen(*value);
        else merged.erase(widen(name));
    }
    std::wstring out;
    for (const auto& [name, value] : merged) {
        out += name + L"=" + value;
        out += L'\0';
    }
    // Each entry has its own terminator; this additional one ends the block.
    out += L'\0';
    return out;
}

}  // namespace

ProcessOutcome run_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const ProcessOptions& options) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
    if (!CreatePipe(&out_read, &out_write, &inheritable, 0) || !CreatePipe(&err_read, &err_write, &inheritable, 0)) {
        throw std::runtime_error("CreatePipe failed");
    }
    Handle out_r(out_read), out_w(out_write), err_r(err_read), err_w(err_write);
    // The attributes made both ends of each pipe inheritable. The child needs just the write ends,
    // so the read ends are taken back.
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    Handle null_in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr));

    std::wstring line;
    glow::append_quoted_argument(line, program.wstring());
    for (const auto& arg : args) {
        line += L' ';
        glow::append_quoted_argument(line, widen(arg));
    }
    auto env = environment_block(options);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_in.h;
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    PROCESS_INFORMATION info{};
    const std::wstring cwd = options.working_dir ? options.working_dir->wstring() : std::wstring();
    // CreateProcessW may write into the command line, so it gets the mutable buffer of line. A
    // null directory means the child starts in the parent's own.
    if (!CreateProcessW(program.wstring().c_str(), line.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, env.data(),
                        cwd.empty() ? nullptr : cwd.c_str(), &startup, &info)) {
        throw std::runtime_error("CreateProcessW failed for " + program.string() + ": error " +
                                 std::to_string(GetLastError()));
    }
    Handle process(info.hProcess), thread(info.hThread);
    // The readers see the end of a pipe only once its last write handle is closed, so the parent's
    // copies must go before the joins. Nulling them prevents a second close in the destructor.
    CloseHandle(out_w.h);
    out_w.h = nullptr;
    CloseHandle(err_w.h);
    err_w.h = nullptr;

    ProcessOutcome outcome;
    auto drain = [](HANDLE pipe, std::string* sink) {
        char buffer[65536];
        DWORD n = 0;
        while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) sink->append(buffer, n);
    };
    std::thread out_reader(drain, out_read, &outcome.out);
    std::thread err_reader(drain, err_read, &outcome.err);
    const auto limit = static_cast<DWORD>(options.time_limit.count());
    if (WaitForSingleObject(process.h, limit) == WAIT_TIMEOUT) {
        TerminateProcess(process.h, 124);
        // TerminateProcess only starts the ending. After this wait the exit code read below is
        // final, normally the 124 given above.
        WaitForSingleObject(process.h, INFINITE);
        outcome.timed_out = true;
    }
    // The threads append to outcome, so both must finish before it is returned.
    out_reader.join();
    err_reader.join();
    DWORD code = 0;
    GetExitCodeProcess(process.h, &code);
    outcome.exit_code = static_cast<int>(code);
    return outcome;
}

std::filesystem::path self_dir() {
    std::wstring buffer(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // The returned length excludes the terminator, so this cuts off the unused rest of the buffer.
    buffer.resize(n);
    return std::filesystem::path(buffer).parent_path();
}

}  // namespace glow::test
