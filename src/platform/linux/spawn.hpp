#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace glow::posix {

// Starts `program` with `arguments` (argv[0] is the program path) as a grandchild that is not
// ours: it is never our zombie, and we keep nothing of it. It inherits the standard streams, the
// environment and the working directory, and no other descriptor. With `new_session` it also
// leaves our session and terminal, so a terminal's signals to us do not reach it. Returns its
// pid once the program has been executed; a failed exec is reported with its errno text.
Result<pid_t> spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                             bool new_session);

}  // namespace glow::posix
