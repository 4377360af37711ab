/*
 * Starts a process that runs alongside the caller and keeps its handle, through which it is waited
 * for and terminated. The handle stays open until the destructor, so the exit code can still be
 * read after the process ends.
 */
#include <windows.h>

#include <stdexcept>

#include "background_process.hpp"
#include "core/windows_command_line.hpp"

namespace glow::test {

BackgroundProcess::BackgroundProcess(const std::filesystem::path& program,
                                     const std::vector<std::string>& args) {
    std::vector<std::wstring> wide;
    for (const auto& arg : args) wide.push_back(std::filesystem::path(arg).wstring());
    std::wstring line = glow::build_command_line(program.wstring(), wide);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.wstring().c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &startup, &info)) {
        throw std::runtime_error("CreateProcessW failed for " + program.string() + ": error " +
                                 std::to_string(GetLastError()));
    }
    // Closing the thread handle does not affect the running thread.
    CloseHandle(info.hThread);
    handle_ = info.hProcess;
    pid_ = info.dwProcessId;
}

BackgroundProcess::~BackgroundProcess() {
    if (!collected_) kill();
    // If the code was already collected, this returns at once; otherwise it waits out the
    // termination before the handle is closed.
    wait();
    CloseHandle(static_cast<HANDLE>(handle_));
}

int BackgroundProcess::wait() {
    if (collected_) return exit_code_;
    WaitForSingleObject(static_cast<HANDLE>(handle_), INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(static_cast<HANDLE>(handle_), &code);
    collected_ = true;
    // Codes above the int range turn negative: 0xC0000005 becomes -1073741819.
    exit_code_ = static_cast<int>(code);
    return exit_code_;
}

void BackgroundProcess::kill() {
    if (!collected_) TerminateProcess(static_cast<HANDLE>(handle_), 1);
}

}  // namespace glow::test
