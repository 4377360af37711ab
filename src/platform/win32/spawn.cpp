#include "platform/win32/spawn.hpp"

#include <array>

#include "core/windows_command_line.hpp"
#include "platform/win32/handle.hpp"
#include "platform/win32/text.hpp"

namespace glow::win32 {
namespace {

// An inheritable duplicate of one of our standard handles, or nothing when that handle is unset
// or cannot be duplicated (a GUI process started without redirection has none).
Handle inheritable_copy(DWORD which) {
    const HANDLE original = GetStdHandle(which);
    if (original == nullptr || original == INVALID_HANDLE_VALUE) return {};
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), original, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
        return {};
    }
    return Handle(copy);
}

}  // namespace

Result<DWORD> spawn_detached(const std::filesystem::path& program, const std::vector<std::wstring>& arguments,
                             DWORD creation_flags) {
    const std::wstring program_text = program.wstring();
    std::wstring command_line = build_command_line(program_text, arguments);

    // Inherit exactly the standard handles: other inheritable handles of the shell (an engine's
    // pipes, a tool's pipes) must not be kept open by a process that outlives it.
    std::array<Handle, 3> standard{inheritable_copy(STD_INPUT_HANDLE), inheritable_copy(STD_OUTPUT_HANDLE),
                                   inheritable_copy(STD_ERROR_HANDLE)};
    std::vector<HANDLE> inherited;
    for (const auto& handle : standard) {
        if (handle) inherited.push_back(handle.get());
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    AttributeList attributes(1);
    const bool inherit = !inherited.empty();
    if (inherit) {
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = standard[0].get();
        startup.StartupInfo.hStdOutput = standard[1].get();
        startup.StartupInfo.hStdError = standard[2].get();
        if (attributes.get() != nullptr &&
            UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                      inherited.data(), inherited.size() * sizeof(HANDLE), nullptr,
                                      nullptr)) {
            startup.lpAttributeList = attributes.get();
            creation_flags |= EXTENDED_STARTUPINFO_PRESENT;
        }
    }

    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program_text.c_str(), command_line.data(), nullptr, nullptr, inherit ? TRUE : FALSE,
                        creation_flags, nullptr, nullptr, &startup.StartupInfo, &info)) {
        return make_error(last_os_error_text());
    }
    Handle process(info.hProcess);
    Handle thread(info.hThread);
    return info.dwProcessId;
}

}  // namespace glow::win32
