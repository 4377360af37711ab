#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace glow::win32 {

// Starts `program` with `arguments`, each quoted so that the child's C runtime splits them back
// unchanged, with `creation_flags`. The child inherits our standard input, output and error (and
// no other handle of ours), our environment and our working directory. Its process and thread
// handles are closed at once: nobody waits for it. Returns its process id.
Result<DWORD> spawn_detached(const std::filesystem::path& program, const std::vector<std::wstring>& arguments,
                             DWORD creation_flags);

}  // namespace glow::win32
