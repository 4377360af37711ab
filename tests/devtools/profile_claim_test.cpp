// The operating system's side of the profile choice: a claim holds its profile until it is
// dropped, and a second claim meanwhile gets the next free numbered profile. (Each claim opens the
// lock file anew, so two claims of one process exclude each other as two processes do.)
#include "shell/devtools/profile_claim.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "support/temp_dir.hpp"

namespace glow::devtools {
namespace {

std::string claimed_name(const Result<ProfileClaim>& claim) {
    if (!claim) return "failed: " + claim.error_text();
    return claim->folder().filename().string();
}

TEST(ProfileClaim, FirstMainThenNumberedAndAFreedProfileIsTakenAgain) {
    test::TempDir dir("glowmere-profiles");
    const auto base = dir / "com.glowmere.player";

    std::optional<Result<ProfileClaim>> first(claim_profile(base));
    EXPECT_EQ(claimed_name(*first), "browser-profile");
    auto second = claim_profile(base);
    EXPECT_EQ(claimed_name(second), "browser-profile-2");
    auto third = claim_profile(base);
    EXPECT_EQ(claimed_name(third), "browser-profile-3");

    // The first instance ends: the next start gets the main profile back, not a fourth one.
    first.reset();
    auto again = claim_profile(base);
    EXPECT_EQ(claimed_name(again), "browser-profile");
    EXPECT_TRUE(std::filesystem::is_regular_file(base / "browser-profile.lock"));
}

}  // namespace
}  // namespace glow::devtools
