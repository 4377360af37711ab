/*
 * Checks that replaced_file_path cuts off the " (deleted)" mark, which Linux appends to a
 * process's exe link once the file is gone, and gives nullopt for a link without it.
 */
#include "core/self_path.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

namespace glow::self_path {
namespace {

TEST(SelfPath, ReplacedFile) {
    struct Case {
        std::string_view link;
        std::optional<std::string_view> replaced;
    };
    // The mark alone also gives nullopt, not an empty path, since nothing precedes it.
    const std::vector<Case> cases{
        {"/usr/lib/glowmere-player/glowmere-player", std::nullopt},
        {"/usr/lib/glowmere-player/glowmere-player (deleted)", "/usr/lib/glowmere-player/glowmere-player"},
        {"/opt/a b/glowmere-player (deleted)", "/opt/a b/glowmere-player"},
        // Only the kernel's mark at the very end counts.
        {"/opt/x (deleted)/glowmere-player", std::nullopt},
        {"/opt/glowmere-player (deleted) ", std::nullopt},
        {" (deleted)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(replaced_file_path(c.link), c.replaced) << c.link;
}

}  // namespace
}  // namespace glow::self_path
