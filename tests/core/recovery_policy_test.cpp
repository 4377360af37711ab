/*
 * Checks the decisions taken when the web content or the player fails. DeathLedger counts process
 * deaths and says when to escalate, PlayerBackoff spaces out the retries, and
 * classify_frame_document() tells the player from an error page or another document. Times and
 * jitter are passed in, so the results are exact and nothing has to wait. The last test fixes the
 * wording of the messages.
 */
#include "core/recovery_policy.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace glow::recovery {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

TEST(DeathLedger, CountsDeathsWithinTheWindowAndMergesReportsOfOneDeath) {
    struct Case {
        const char* what;
        // Fed to one ledger in order; the last verdict is the one compared.
        std::vector<Duration> at;  // since the start
        bool last_counted;
        bool last_escalates;
        std::size_t last_recent;
    };
    // The limit is passed at the sixth death inside the window. A death exactly 600 s old has left
    // it, so 0, 10, 20, 30, 40 and 600 leave five, while 0 to 599 still holds six. A report 1 s
    // after a death is merged: it is not counted, leaves recent as it was and does not escalate
    // again. One 3 s later counts anew.
    const std::vector<Case> cases{
        {"one death", {seconds(0)}, true, false, 1},
        {"five deaths: still below the limit",
         {seconds(0), seconds(10), seconds(20), seconds(30), seconds(40)},
         true,
         false,
         5},
        {"the sixth within ten minutes escalates",
         {seconds(0), seconds(10), seconds(20), seconds(30), seconds(40), seconds(50)},
         true,
         true,
         6},
        {"the sixth after the first left the window does not",
         {seconds(0), seconds(10), seconds(20), seconds(30), seconds(40), seconds(600)},
         true,
         false,
         5},
        {"a second report 1 s later is the same death", {seconds(0), seconds(1)}, false, false, 1},
        {"reports of the sixth death escalate once only",
         {seconds(0), seconds(10), seconds(20), seconds(30), seconds(40), seconds(50), milliseconds(50200)},
         false,
         false,
         6},
        {"3 s later is a new death", {seconds(0), seconds(3)}, true, false, 2},
        {"six deaths spread over 9:59 escalate",
         {seconds(0), seconds(120), seconds(240), seconds(360), seconds(480), seconds(599)},
         true,
         true,
         6},
    };
    for (const auto& c : cases) {
        DeathLedger ledger;
        // The first death falls on the clock's zero point and must still count, so a zero time
        // cannot stand for "no death yet" in the ledger.
        const Clock::time_point start{};
        DeathLedger::Verdict verdict;
        // Every case has at least one time, so verdict is set before it is read.
        for (const auto at : c.at) verdict = ledger.record(start + at);
        EXPECT_EQ(verdict.counted, c.last_counted) << c.what;
        EXPECT_EQ(verdict.escalate, c.last_escalates) << c.what;
        EXPECT_EQ(verdict.recent, c.last_recent) << c.what;
    }
}

TEST(PlayerBackoff, StepsDoubleToAMinuteWithATenthOfJitterAndResetOnLoad) {
    PlayerBackoff backoff;
    // The rows depend on their order, as each call moves on one attempt. The steps are 5, 10, 20,
    // 40 and then 60 s, and the jitter from -1 to 1 adds up to a tenth either way: 20 s at -1.0
    // gives 18 s, 40 s at 0.5 gives 42 s. Jitter comes after the cap, so a delay can reach 66 s.
    const std::vector<std::pair<double, Duration>> steps{
        {0.0, seconds(5)},
        {1.0, milliseconds(11000)},
        {-1.0, seconds(18)},
        {0.5, seconds(42)},
        {0.0, seconds(60)},
        {0.0, seconds(60)},
        {-0.25, milliseconds(58500)},
        {7.0, seconds(66)},  // out of range: clamped
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(backoff.next_delay(steps[i].first), steps[i].second) << "attempt " << i;
    }
    backoff.player_loaded();
    EXPECT_EQ(backoff.attempt(), 0U);
    EXPECT_EQ(backoff.next_delay(0.0), seconds(5));
    // Counted from zero: 5 s doubled twice. Attempt 1000 has to reach the cap without overflowing
    // on the way.
    EXPECT_EQ(backoff_step(2), seconds(20));
    EXPECT_EQ(backoff_step(1000), seconds(60));
}

TEST(FrameDocument, PlayerOriginErrorPageOrAnythingElse) {
    const config::PlayerAddress player{"https://Player.Example:8443", "https://player.example:8443/", "https",
                                       "player.example", 8443};
    // The port is 443 here although the address leaves it out, so an origin without a port has to
    // match it.
    const config::PlayerAddress default_port{"https://player.example", "https://player.example/", "https",
                                             "player.example", 443};
    struct Case {
        const config::PlayerAddress* player;
        const char* url;
        const char* origin;
        // When filled, it outranks a matching URL and origin: the last case has the player's own
        // address and is still an error page.
        const char* unreachable;
        FrameDocument expected;
    };
    // Scheme, host and port must all agree; the host ignores case and the path plays no part. A
    // chrome-error address is an error page even with unreachable empty.
    const std::vector<Case> cases{
        {&player, "https://player.example:8443/", "https://player.example:8443", "", FrameDocument::player},
        {&player, "https://player.example:8443/x?y", "https://PLAYER.example:8443", "",
         FrameDocument::player},
        {&default_port, "https://player.example/", "https://player.example", "", FrameDocument::player},
        {&player, "https://player.example/", "https://player.example", "",
         FrameDocument::other},  // other port
        {&player, "http://player.example:8443/", "http://player.example:8443", "", FrameDocument::other},
        {&player, "https://evil.example:8443/", "https://evil.example:8443", "", FrameDocument::other},
        {&player, "about:blank", "://", "", FrameDocument::other},
        {&player, "chrome-error://chromewebdata/", "://", "https://player.example:8443/",
         FrameDocument::error_page},
        {&player, "chrome-error://chromewebdata/", "://", "", FrameDocument::error_page},
        {&player, "https://player.example:8443/", "https://player.example:8443",
         "https://player.example:8443/", FrameDocument::error_page},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classify_frame_document(*c.player, c.url, c.origin, c.unreachable), c.expected) << c.url;
    }
}

TEST(RecoveryLines, SayWhatHappenedAndWhatComesNext) {
    EXPECT_EQ(content_ended_line("killed"),
              "The web content process ended (killed); showing the start page again\n");
    EXPECT_EQ(
        content_hung_line(seconds(30)),
        "The web content process has not answered for 30 s; ending it and showing the start page again\n");
    // Tenths of a second are kept, as jitter makes uneven delays: 10400 ms becomes 10.4 s.
    EXPECT_EQ(
        player_missing_line("an error page in the frame", milliseconds(10400)),
        "The player is not on screen (an error page in the frame); showing the start page again in 10.4 s\n");
    // Unlike the lines above, this text has no line feed at its end. Its count and minutes match
    // the ledger's sixth death and ten-minute window.
    EXPECT_EQ(escalation_text(6),
              "the web content process ended 6 times within 10 minutes; ending the shell so that a fresh one "
              "starts");
}

}  // namespace
}  // namespace glow::recovery
