/*
 * Finds this executable's folder, looks for the supervisor there and starts it with our own path
 * and process id, turning each way out into status lines instead of an error for the caller.
 */
#include "core/supervisor_launch.hpp"

#include <system_error>

#include "platform/self_process.hpp"
#include "platform/supervisor.hpp"

namespace glow::platform {
namespace {

// A path as text for the status lines; on Windows from its UTF-16 form.
std::string path_text(const std::filesystem::path& path) {
#ifdef _WIN32
    // u8string() yields char8_t elements, so they are copied one by one into a plain std::string.
    const auto utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
#else
    return path.string();
#endif
}

}  // namespace

void launch_supervisor(std::span<const std::string> arguments, const StatusLines& lines) {
    namespace text = supervisor_launch;
    if (text::started_by_supervisor(arguments)) {
        lines.out(text::kSkippingLine);
        return;
    }
    const auto shell = executable_path();
    if (!shell) {
        lines.err(text::failed_line(shell.error_text()));
        return;
    }
    // A bare file name has no parent, and a root such as "/" is its own parent; neither names a
    // folder to search.
    if (!shell->has_parent_path() || shell->parent_path() == *shell) {
        lines.err(text::failed_line(text::kNoDirectoryError));
        return;
    }
    const auto supervisor = shell->parent_path() / kSupervisorFileName;
    std::error_code error;
    (void)std::filesystem::status(supervisor, error);  // follows links
    // Whatever the lookup error, not just a missing file, it ends here.
    if (error) {
        lines.out(text::not_found_line(path_text(supervisor)));
        return;
    }
    const std::uint32_t pid = process_id();
    lines.out(text::spawning_line(pid, path_text(supervisor)));
    const auto started = start_supervisor(supervisor, *shell, pid);
    if (!started) {
        lines.err(text::failed_line(started.error_text()));
        return;
    }
    lines.out(text::kSpawnedLine);
}

}  // namespace glow::platform
