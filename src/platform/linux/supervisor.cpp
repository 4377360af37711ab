#include <sys/prctl.h>

#include "platform/linux/spawn.hpp"
#include "platform/supervisor.hpp"

namespace glow::platform {

Result<std::uint32_t> start_supervisor(const std::filesystem::path& supervisor,
                                       const std::filesystem::path& shell, std::uint32_t pid) {
    // Its own session: a terminal's hang-up or interrupt aimed at the shell must not end the
    // process that is meant to outlive it.
    auto started = posix::spawn_detached(supervisor, {shell.string(), std::to_string(pid)}, true);
    if (!started) return started.error();
    // Only a parent may normally read a process's exit code; the supervisor is not ours, so it
    // traces us instead, and Yama's restricted mode admits that only for a named tracer. It
    // retries its attach for a while, so naming it after the start is in time.
    ::prctl(PR_SET_PTRACER, static_cast<unsigned long>(*started), 0UL, 0UL, 0UL);
    return static_cast<std::uint32_t>(*started);
}

}  // namespace glow::platform
