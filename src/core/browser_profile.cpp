/*
 * Names the profile folder and lock file of each slot and claims the lowest slot that is not busy.
 * The locking itself is left to the callback, so a returned slot is one whose claim the callback
 * has already taken.
 */
#include "core/browser_profile.hpp"

namespace glow::browser_profile {

std::string folder_name(unsigned slot) {
    std::string name = "browser-profile";
    if (slot > 0) {
        name += '-';
        name += std::to_string(slot + 1);
    }
    return name;
}

std::string lock_file_name(unsigned slot) {
    return folder_name(slot) + ".lock";
}

Result<unsigned> choose(const std::function<Result<Claim>(unsigned slot)>& try_claim, unsigned max_slots) {
    for (unsigned slot = 0; slot < max_slots; ++slot) {
        auto claim = try_claim(slot);
        // An error is not the same as busy: only busy moves on to the next slot. With max_slots 0
        // the callback is not called and the error below is returned.
        if (!claim)
            return make_error("cannot lock the browser profile " + folder_name(slot) + ": " +
                              claim.error_text());
        if (*claim == Claim::taken) return slot;
    }
    return make_error("every browser profile is in use (" + std::to_string(max_slots) +
                      " instances of the player are running)");
}

}  // namespace glow::browser_profile
