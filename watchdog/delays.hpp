#pragma once

#include <chrono>

#include "supervisor.hpp"

namespace glow::watchdog {

// The one place the restart delays are set. GLOW_WATCHDOG_SHORT_DELAYS is defined only when the
// test copy of the program (watchdog-fast) is compiled; the shipped program takes these values
// from nowhere else, neither from its environment nor its command line.
#ifdef GLOW_WATCHDOG_SHORT_DELAYS
inline constexpr Delays kDelays{std::chrono::milliseconds(100), std::chrono::milliseconds(400)};
#else
inline constexpr Delays kDelays{std::chrono::seconds(2), std::chrono::seconds(10)};
#endif

}  // namespace glow::watchdog
