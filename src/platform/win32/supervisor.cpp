#include "platform/supervisor.hpp"
#include "platform/win32/spawn.hpp"

namespace glow::platform {

Result<std::uint32_t> start_supervisor(const std::filesystem::path& supervisor,
                                       const std::filesystem::path& shell, std::uint32_t pid) {
    // No console of its own and none of ours: it runs unseen and outlives us.
    auto started = win32::spawn_detached(supervisor, {shell.wstring(), std::to_wstring(pid)},
                                         CREATE_NO_WINDOW | DETACHED_PROCESS);
    if (!started) return started.error();
    return static_cast<std::uint32_t>(*started);
}

}  // namespace glow::platform
