#include "shell/edge/edge_launcher_win32.hpp"

#include <shlobj.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/config.hpp"
#include "core/edge_policy.hpp"
#include "core/windows_command_line.hpp"
#include "platform/win32/handle.hpp"
#include "platform/win32/text.hpp"
#include "shell/devtools/kiosk_switches.hpp"

namespace glow::edge {
namespace {

constexpr const wchar_t* kAppPathsKey =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";
constexpr const wchar_t* kInstallTail = L"Microsoft\\Edge\\Application\\msedge.exe";

bool is_file(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::optional<std::filesystem::path> from_app_paths() {
    DWORD bytes = 0;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kAppPathsKey, nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) !=
            ERROR_SUCCESS ||
        bytes < sizeof(wchar_t)) {
        return std::nullopt;
    }
    std::wstring value(bytes / sizeof(wchar_t), L'\0');
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kAppPathsKey, nullptr, RRF_RT_REG_SZ, nullptr, value.data(),
                     &bytes) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    value.resize(wcsnlen(value.c_str(), value.size()));
    if (value.size() >= 2 && value.front() == L'"' && value.back() == L'"')
        value = value.substr(1, value.size() - 2);
    if (value.empty() || !is_file(value)) return std::nullopt;
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
    PWSTR raw = nullptr;
    const HRESULT result = SHGetKnownFolderPath(id, 0, nullptr, &raw);
    std::unique_ptr<wchar_t, decltype(&CoTaskMemFree)> owned(raw, &CoTaskMemFree);
    if (FAILED(result) || raw == nullptr) return std::nullopt;
    return std::filesystem::path(raw);
}

// A byte pipe whose one end (ours) is overlapped, so that it can be awaited, and whose other end
// (the browser's) is plain and inheritable. Named pipes are the only kind with overlapped ends.
struct PipeEnds {
    win32::Handle ours;
    win32::Handle theirs;
};

Result<PipeEnds> make_pipe(bool we_read) {
    static std::atomic<unsigned> counter{0};
    const std::wstring name = L"\\\\.\\pipe\\glowmere-devtools-" + std::to_wstring(GetCurrentProcessId()) +
                              L"-" + std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(++counter);
    // One instance only, created first by us and refused to remote clients: nobody else can take
    // the other end before the browser-side handle is opened just below.
    win32::Handle ours(
        CreateNamedPipeW(name.c_str(),
                         (we_read ? PIPE_ACCESS_INBOUND : PIPE_ACCESS_OUTBOUND) | FILE_FLAG_OVERLAPPED |
                             FILE_FLAG_FIRST_PIPE_INSTANCE,
                         PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                         1 << 16, 1 << 16, 0, nullptr));
    if (!ours) return make_error("cannot create the browser pipe: " + win32::last_os_error_text());
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    win32::Handle theirs(CreateFileW(name.c_str(), we_read ? GENERIC_WRITE : GENERIC_READ, 0, &inheritable,
                                     OPEN_EXISTING, 0, nullptr));
    if (!theirs) return make_error("cannot open the browser pipe: " + win32::last_os_error_text());
    return PipeEnds{std::move(ours), std::move(theirs)};
}

std::optional<std::uint32_t> policy_dword(HKEY root, std::wstring_view name) {
    DWORD value = 0;
    DWORD bytes = sizeof value;
    if (RegGetValueW(root, std::wstring(edge_policy::kPolicyKey).c_str(), std::wstring(name).c_str(),
                     RRF_RT_REG_DWORD, nullptr, &value, &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

edge_policy::Setting policy(std::wstring_view name) {
    return {policy_dword(HKEY_LOCAL_MACHINE, name), policy_dword(HKEY_CURRENT_USER, name)};
}

std::wstring handle_number(HANDLE handle) {
    return std::to_wstring(reinterpret_cast<std::uintptr_t>(handle));
}

}  // namespace

Result<std::filesystem::path> find_edge() {
    if (auto registered = from_app_paths()) return *registered;
    for (const auto* folder : {&FOLDERID_ProgramFilesX86, &FOLDERID_ProgramFiles, &FOLDERID_LocalAppData}) {
        if (auto base = known_folder(*folder)) {
            auto candidate = *base / kInstallTail;
            if (is_file(candidate)) return candidate;
        }
    }
    return make_error(
        "Microsoft Edge is not installed: msedge.exe is neither in the App Paths registry entry nor in the "
        "standard install folders");
}

Status edge_policies_allow_the_pipe() {
    const edge_policy::Policies policies{policy(edge_policy::kRemoteDebuggingAllowed),
                                         policy(edge_policy::kDeveloperToolsAvailability)};
    if (auto refusal = edge_policy::refusal(policies)) return make_error(std::move(*refusal));
    return ok_status();
}

Result<std::filesystem::path> profile_base() {
    auto base = known_folder(FOLDERID_LocalAppData);
    if (!base) return make_error("cannot find the local application data folder");
    return *base / std::filesystem::path(win32::widen(config::builtin().identity.identifier));
}

std::vector<std::wstring> edge_arguments(HANDLE read, HANDLE write, const std::filesystem::path& profile) {
    std::vector<std::wstring> arguments{
        L"--remote-debugging-io-pipes=" + handle_number(read) + L"," + handle_number(write),
        L"--user-data-dir=" + profile.wstring(),
    };
    for (const auto& kiosk : devtools::kiosk_switches()) arguments.push_back(win32::widen(kiosk));
    // Edge's own kiosk type for signage: full screen, no address bar, no Edge interface.
    arguments.emplace_back(L"--edge-kiosk-type=fullscreen");
    // The start page is loaded over the pipe once every frame is attached and the local origin is
    // intercepted; until then the window shows nothing.
    arguments.emplace_back(L"about:blank");
    return arguments;
}

Result<EdgeProcess> launch(const std::filesystem::path& program, const std::filesystem::path& profile,
                           ArgumentsFor arguments_for) {
    auto commands = make_pipe(false);  // we write, the browser reads
    if (!commands) return commands.error();
    auto answers = make_pipe(true);  // the browser writes, we read
    if (!answers) return answers.error();

    std::error_code ignored;
    std::filesystem::create_directories(profile, ignored);

    std::array<HANDLE, 2> inherited{commands->theirs.get(), answers->theirs.get()};
    win32::AttributeList attributes(1);
    if (attributes.get() == nullptr ||
        !UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                   sizeof(inherited), nullptr, nullptr)) {
        return make_error("cannot prepare the browser's handle list: " + win32::last_os_error_text());
    }

    std::wstring command_line =
        build_command_line(program.wstring(), arguments_for(inherited[0], inherited[1], profile));
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.lpAttributeList = attributes.get();
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo, &info)) {
        return make_error("cannot start " + win32::narrow(program.wstring()) + ": " +
                          win32::last_os_error_text());
    }
    win32::Handle thread(info.hThread);
    // The browser-side handles close here with `commands` and `answers`: from now on the browser
    // holds the only copies, so its end shows up as a broken pipe on ours.
    return EdgeProcess{win32::Handle(info.hProcess), info.dwProcessId, std::move(commands->ours),
                       std::move(answers->ours)};
}

}  // namespace glow::edge
