#pragma once

#include <array>
#include <cstdint>

#include "core/result.hpp"

namespace glow::platform {

// This program's identifier of the machine (Linux): derived by systemd from /etc/machine-id and a
// key of our own, so the same on every start and for every user, while the machine id itself is
// never shown. The error text is the system's reason followed by " (os error N)".
Result<std::array<std::uint8_t, 16>> app_specific_machine_id();

}  // namespace glow::platform
