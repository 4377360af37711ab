/*
 * Finds the running program's file, pid and start-up arguments through /proc and getpid, and
 * starts the same program again. relaunch_self joins executable_path to spawn_detached and passes
 * on the error of whichever fails. Nothing is cached here, so each call asks the system afresh.
 */
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/self_path.hpp"
#include "platform/linux/errno_text.hpp"
#include "platform/linux/spawn.hpp"
#include "platform/self_process.hpp"

namespace glow::platform {

Result<std::filesystem::path> executable_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return make_error(posix::errno_text(error.value()));
    // Replaced while running (an upgrade): the program now at the path is the one to start.
    if (const auto replaced = self_path::replaced_file_path(path.native())) {
        std::filesystem::path now(*replaced);
        if (std::filesystem::is_regular_file(now, error)) return now;
    }
    return path;
}

std::uint32_t process_id() {
    return static_cast<std::uint32_t>(::getpid());
}

std::vector<std::string> process_arguments() {
    // The kernel's copy: what we were started with, readable from anywhere without argc/argv.
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::vector<std::string> arguments;
    std::size_t start = 0;
    // Each argument ends in a NUL, so the bytes a, NUL, NUL, b, NUL give "a", "" and "b": empty
    // arguments survive. An unreadable file gives an empty list.
    while (start < bytes.size()) {
        const auto end = bytes.find('\0', start);
        if (end == std::string::npos) {
            arguments.push_back(bytes.substr(start));
            break;
        }
        arguments.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

Status relaunch_self(const std::vector<std::string>& arguments) {
    auto path = executable_path();
    if (!path) return path.error();
    // With false the new program stays in this session and keeps its terminal.
    auto started = posix::spawn_detached(*path, arguments, false);
    if (!started) return started.error();
    return ok_status();
}

}  // namespace glow::platform
