// The choice of a browser profile among running instances, with the locks as a table of answers.
#include "core/browser_profile.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace glow::browser_profile {
namespace {

TEST(BrowserProfile, NamesOfTheMainAndTheNumberedProfiles) {
    // Slot 0 has the bare name and a later slot shows its number plus one, so slot 1 is
    // browser-profile-2 and no slot here is called browser-profile-1.
    const std::vector<std::pair<unsigned, std::string>> table{{0, "browser-profile"},
                                                              {1, "browser-profile-2"},
                                                              {2, "browser-profile-3"},
                                                              {9, "browser-profile-10"}};
    for (const auto& [slot, name] : table) {
        EXPECT_EQ(folder_name(slot), name);
        EXPECT_EQ(lock_file_name(slot), name + ".lock");
    }
}

// What each slot's lock answers, in order, and what the choice must make of it.
struct Case {
    const char* what;
    std::vector<Result<Claim>> answers;
    Result<unsigned> expected;
    // The search ends at the first answer that is not busy, so this can be smaller than the number
    // of answers: busy, taken, busy offers 2.
    unsigned offered;  // how many slots were asked
};

TEST(BrowserProfile, TheFirstFreeSlotIsTakenAndAFailureIsNeverPassedOver) {
    // A lock that cannot be taken is an error, which is not the same as busy. The rows using it
    // put a free slot behind it, so a search that skipped the error would succeed and fail the
    // test.
    const Error cannot{"access denied"};
    const std::vector<Case> table{
        {"alone: the main profile", {Claim::taken}, 0u, 1},
        {"beside a running first instance", {Claim::busy, Claim::taken}, 1u, 2},
        {"a gap left by an instance that ended", {Claim::busy, Claim::taken, Claim::busy}, 1u, 2},
        {"beside two", {Claim::busy, Claim::busy, Claim::taken}, 2u, 3},
        {"the main lock cannot be taken",
         {cannot, Claim::taken},
         make_error("cannot lock the browser profile browser-profile: access denied"),
         1},
        {"a numbered lock cannot be taken",
         {Claim::busy, cannot, Claim::taken},
         make_error("cannot lock the browser profile browser-profile-2: access denied"),
         2},
        {"all busy",
         {Claim::busy, Claim::busy, Claim::busy},
         make_error("every browser profile is in use (3 instances of the player are running)"),
         3},
    };
    for (const auto& row : table) {
        std::vector<unsigned> asked;
        const auto chosen = choose(
            [&](unsigned slot) {
                // Recording the slot before answering lets the test check the order as well as the
                // choice. The at() below throws if a slot beyond the table is asked.
                asked.push_back(slot);
                return row.answers.at(slot);
            },
            static_cast<unsigned>(row.answers.size()));
        // This must stop the test on a mismatch, because the branches below read the value or the
        // error text of both results.
        ASSERT_EQ(chosen.ok(), row.expected.ok()) << row.what;
        if (chosen.ok()) {
            EXPECT_EQ(*chosen, *row.expected) << row.what;
        } else {
            EXPECT_EQ(chosen.error_text(), row.expected.error_text()) << row.what;
        }
        ASSERT_EQ(asked.size(), row.offered) << row.what;
        // Slots have to be asked from 0 upwards without repeats, which makes the lowest free one
        // win.
        for (unsigned i = 0; i < asked.size(); ++i) EXPECT_EQ(asked[i], i) << row.what;
    }
}

TEST(BrowserProfile, TheDefaultBoundIsAskedInFull) {
    unsigned asked = 0;
    // No bound is passed, so the default applies. As every answer is busy, nothing ends the search
    // early and the count shows the bound itself.
    const auto chosen = choose([&](unsigned) -> Result<Claim> {
        ++asked;
        return Claim::busy;
    });
    EXPECT_FALSE(chosen.ok());
    EXPECT_EQ(asked, kMaxSlots);
}

}  // namespace
}  // namespace glow::browser_profile
