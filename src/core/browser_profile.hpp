#pragma once

#include <functional>
#include <string>

#include "core/result.hpp"

// Which browser profile a starting instance of the shell uses. A browser profile serves one browser
// process only: a second browser started on a profile in use hands its work to the first and ends.
// So the first running instance keeps the main profile (its site data persist across restarts),
// and every further instance takes the next free numbered profile beside it. "Free" means that no
// running instance holds the profile's lock; the lock is the operating system's and ends with the
// process that holds it, so a crashed instance never keeps a profile.
namespace glow::browser_profile {

// Slot 0 is the main profile; slot n > 0 is the (n + 1)-th instance's: "browser-profile",
// "browser-profile-2", "browser-profile-3", ...
std::string folder_name(unsigned slot);

// The lock file of a slot, beside its folder: "browser-profile.lock", "browser-profile-2.lock", ...
std::string lock_file_name(unsigned slot);

// More instances than this at once is a runaway, not a signage player.
inline constexpr unsigned kMaxSlots = 32;

enum class Claim { taken, busy };

// Offers the slots in order to `try_claim` (which takes the slot's lock and keeps it when it
// answers `taken`) and gives the first slot taken. A failure other than "busy" ends the search
// with that failure: a profile that cannot be locked is not silently passed over for another one.
Result<unsigned> choose(const std::function<Result<Claim>(unsigned slot)>& try_claim,
                        unsigned max_slots = kMaxSlots);

}  // namespace glow::browser_profile
