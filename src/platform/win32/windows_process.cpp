#include "platform/windows_process.hpp"

#include <windows.h>
//
#include <signal.h>
#include <stdlib.h>

namespace glow::platform {
namespace {

constexpr UINT kErrorMode = SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX;
constexpr DWORD kWerNoUi = 0x20;  // WER_FAULT_REPORTING_NO_UI

constexpr UINT kAbortExitCode = 3;  // what abort() ends a process with

LONG WINAPI end_with_fault_code(EXCEPTION_POINTERS* fault) {
    TerminateProcess(GetCurrentProcess(), fault->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void end_at_once_on_faults() {
    SetErrorMode(kErrorMode);
    // Error reporting without its window, where the system has it.
    using WerSetFlagsFunction = HRESULT(WINAPI*)(DWORD);
    if (const HMODULE kernel = GetModuleHandleW(L"kernel32.dll"); kernel != nullptr) {
        if (auto* set_flags = reinterpret_cast<WerSetFlagsFunction>(
                reinterpret_cast<void*>(GetProcAddress(kernel, "WerSetFlags")))) {
            set_flags(kWerNoUi);
        }
    }
    // An unhandled fault ends the process here, before any debugger or report is started.
    SetUnhandledExceptionFilter(&end_with_fault_code);
    // abort() (std::terminate) without the C runtime's message box, which a GUI program would
    // otherwise show: its text goes to standard error, and the process ends at once.
    _set_error_mode(_OUT_TO_STDERR);
    signal(SIGABRT, [](int) { TerminateProcess(GetCurrentProcess(), kAbortExitCode); });
}

void keep_display_awake() {
    SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED);
}

}  // namespace glow::platform
