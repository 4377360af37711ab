/*
 * Reports what the running process knows about itself (its image path, id and UTF-8 arguments) and
 * starts another instance of it. The relaunch takes the path from Windows, widens the arguments
 * and hands both to the detached spawn, passing failures back as error results.
 */
#include <windows.h>

#include "core/windows_command_line.hpp"
#include "platform/self_process.hpp"
#include "platform/win32/spawn.hpp"
#include "platform/win32/text.hpp"

namespace glow::platform {

Result<std::filesystem::path> executable_path() {
    // GetModuleFileNameW truncates silently; grow until the whole path fits.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return make_error(win32::last_os_error_text());
        // A truncated path returns the buffer's own size, so only a smaller n proves that it fit:
        // with 260 slots, 259 is accepted and 260 grows the buffer to 520.
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        // Doubling from 260 first passes this limit at 33280, and that size is still tried before
        // giving up.
        if (buffer.size() >= 32768) return make_error(win32::os_error_text(ERROR_INSUFFICIENT_BUFFER));
        buffer.resize(buffer.size() * 2);
    }
}

std::uint32_t process_id() {
    return GetCurrentProcessId();
}

std::vector<std::string> process_arguments() {
    std::vector<std::string> arguments;
    for (const auto& argument : split_command_line(GetCommandLineW()))
        arguments.push_back(win32::narrow(argument));
    return arguments;
}

// `arguments` leaves out the program name, because the spawn puts the path in front itself. This
// process keeps running afterwards.
Status relaunch_self(const std::vector<std::string>& arguments) {
    auto path = executable_path();
    if (!path) return path.error();
    std::vector<std::wstring> wide;
    for (const auto& argument : arguments) wide.push_back(win32::widen(argument));
    auto started = win32::spawn_detached(*path, wide, 0);
    if (!started) return started.error();
    return ok_status();
}

}  // namespace glow::platform
