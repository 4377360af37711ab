/*
 * Checks the timing and bookkeeping that bring the player back after its page, server or content
 * process fails. PlayerWatch decides when to show the start page again, ResponsivenessWatch when a
 * silent process counts as hung, and DeathCount when repeated deaths call for ending the shell.
 * Times and random draws are passed in as arguments, so the tests neither sleep nor depend on
 * chance. The remaining tests cover how a frame's document is classified and the exact wording of
 * the log lines.
 */
#include "core/content_recovery.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace glow::recovery {
namespace {

using namespace std::chrono_literals;

TEST(ContentRecovery, PlayerWaitByFailedAttempts) {
    struct Row {
        unsigned failures;
        double draw;
        Millis expected;
    };
    const std::vector<Row> rows = {
        {0, 0.0, 15s},    {0, 0.99, 15s},  // the first wait is the load allowance, no jitter
        {1, 0.5, 5s},     {2, 0.5, 10s},
        {3, 0.5, 20s},    {4, 0.5, 40s},
        {5, 0.5, 60s},    {6, 0.5, 60s},
        {50, 0.5, 60s},  // the last step repeats
        {1, 0.0, 4500ms}, {1, 1.0, 5500ms},
        {5, 0.0, 54s},    {5, 1.0, 66s},  // at most 10 % either way
        {3, 0.25, 19s},   {3, 0.75, 21s},
        {2, -3.0, 9s},    {2, 7.0, 11s},  // a draw outside [0, 1) is clamped
        {4, 0.625, 41s},  {6, 0.375, 58500ms},
        {1000, 0.5, 60s}, {2, std::numeric_limits<double>::quiet_NaN(), 10s},  // not a number: no jitter
    };
    for (const auto& row : rows) {
        EXPECT_EQ(player_wait(row.failures, row.draw), row.expected) << row.failures << " " << row.draw;
    }
}

// shown() starts a wait and returns its length; wait_over() reports that this wait ended and, if
// the player is still missing, counts a failure. The two calls alternate, as they would with a
// timer.
TEST(ContentRecovery, PlayerWatchBacksOffUntilThePlayerLoadsThenStartsOver) {
    PlayerWatch watch;
    EXPECT_EQ(watch.shown(0.5), 15s);
    // The server stays away: every missed wait asks for the start page again, further apart.
    std::vector<Millis> waits;
    for (int i = 0; i < 7; ++i) {
        // The generation is read anew in each round because shown() changes it; a number kept from
        // before the loop would be ignored from the second round on.
        ASSERT_EQ(watch.wait_over(watch.generation()), PlayerWatch::Step::show_start_page);
        waits.push_back(watch.shown(0.5));
    }
    EXPECT_EQ(waits, (std::vector<Millis>{5s, 10s, 20s, 40s, 60s, 60s, 60s}));
    EXPECT_EQ(watch.failed_attempts(), 7U);

    // The player loads: one line's worth, and the next trouble starts at the short delay again.
    EXPECT_TRUE(watch.player_loaded());
    EXPECT_TRUE(watch.player_on_screen());
    EXPECT_FALSE(watch.player_loaded()) << "a second document of the player is not news";
    // The wait running when the player loaded may still end. It then has no effect, so a late
    // timer does no harm.
    EXPECT_EQ(watch.wait_over(watch.generation()), PlayerWatch::Step::nothing);
    // Loading cleared the failures, so this is the full load allowance again; the backoff resumes
    // with 5 s after the next miss.
    EXPECT_EQ(watch.shown(0.5), 15s);
    EXPECT_EQ(watch.wait_over(watch.generation()), PlayerWatch::Step::show_start_page);
    EXPECT_EQ(watch.shown(0.5), 5s);
}

// Each start page has its own generation, and a wait reported with an older one is dropped without
// counting as a failure. Otherwise the timer of the replaced page would cut the new page's
// allowance short and push the backoff up a step.
TEST(ContentRecovery, PlayerWatchIgnoresWaitsOfEarlierStartPages) {
    PlayerWatch watch;
    watch.shown(0.5);
    const unsigned first = watch.generation();
    watch.shown(0.5);  // shown again at once (the content process died)
    EXPECT_EQ(watch.wait_over(first), PlayerWatch::Step::nothing);
    EXPECT_EQ(watch.failed_attempts(), 0U);
    EXPECT_EQ(watch.wait_over(watch.generation()), PlayerWatch::Step::show_start_page);
}

// Showing the page does not itself raise the step; missed waits do. Two of them lead to 10 s, and
// the extra shown() after a death returns 10 s again.
TEST(ContentRecovery, ADeathKeepsTheBackoffStep) {
    PlayerWatch watch;
    watch.shown(0.5);
    watch.wait_over(watch.generation());
    EXPECT_EQ(watch.shown(0.5), 5s);
    watch.wait_over(watch.generation());
    EXPECT_EQ(watch.shown(0.5), 10s);
    // The content process dies while the server is still away: shown again at once, same step.
    EXPECT_EQ(watch.shown(0.5), 10s);
    EXPECT_FALSE(watch.player_on_screen());
}

// Follows a failure reported outright instead of through an expired wait. attempt_failed() counts
// it at once and returns the delay before the retry, and retry_due() says whether that retry is
// still wanted.
TEST(ContentRecovery, AFailedAttemptAfterThePlayerCountsAsAFailure) {
    PlayerWatch watch;
    watch.shown(0.5);
    watch.player_loaded();
    EXPECT_EQ(watch.attempt_failed(0.5), 5s);
    // Read after attempt_failed(), since this is the number the pending retry is tied to.
    const unsigned due = watch.generation();
    EXPECT_FALSE(watch.player_on_screen());
    EXPECT_EQ(watch.retry_due(due), PlayerWatch::Step::show_start_page);
    // One failure is on record, so the page gets 5 s. This call also makes the number in due
    // stale, which the next line relies on.
    EXPECT_EQ(watch.shown(0.5), 5s);
    EXPECT_EQ(watch.retry_due(due), PlayerWatch::Step::nothing) << "the retry already happened";
    EXPECT_EQ(watch.attempt_failed(0.5), 10s);
    watch.player_loaded();
    // Even with the current generation the retry is dropped, because the player has loaded in the
    // meantime.
    EXPECT_EQ(watch.retry_due(watch.generation()), PlayerWatch::Step::nothing);
}

// The Edge engine's use: every start page gets the full allowance, and each failed attempt waits
// the next backoff step before the start page comes again.
TEST(ContentRecovery, FailedAttemptsBackOffUntilThePlayerLoads) {
    PlayerWatch watch;
    std::vector<Millis> delays;
    // shown() is not called in between, so the step rises through attempt_failed() alone. The
    // second delay is 10 s * 1.1 = 11 s, the third 20 s * 0.9 = 18 s, and the last uses draw 7.0
    // clamped to 1, giving 66 s.
    for (const double draw : {0.5, 1.0, 0.0, 0.75, 0.5, 0.5, 0.375, 7.0})
        delays.push_back(watch.attempt_failed(draw));
    EXPECT_EQ(delays, (std::vector<Millis>{5s, 11s, 18s, 42s, 60s, 60s, 58500ms, 66s}));
    EXPECT_EQ(watch.failed_attempts(), 8U);
    EXPECT_TRUE(watch.player_loaded());
    EXPECT_EQ(watch.failed_attempts(), 0U);
    EXPECT_EQ(watch.attempt_failed(0.5), 5s);
}

// The limit is 30 s since the later of the last answer and the last restart, and reaching it
// exactly counts as hung. With a restart at 40 s and an answer at 20 s, 69 s is still fine and 70
// s is not.
TEST(ContentRecovery, HungAfterTheLimitWithoutAnswer) {
    struct Row {
        Millis restarted, answered, now;
        bool hung;
    };
    const std::vector<Row> rows = {
        {0s, 0s, 29999ms, false}, {0s, 0s, 30s, true},   {0s, 20s, 49s, false}, {0s, 20s, 50s, true},
        {40s, 20s, 69s, false},   {40s, 20s, 70s, true},  // a restart counts as a sign of life
        {0s, 100s, 100s, false},
    };
    for (const auto& row : rows) {
        ResponsivenessWatch watch;
        watch.restarted(row.restarted);
        // In some rows this time is earlier than the restart's. The older answer must not move the
        // last sign of life backwards.
        watch.answered(row.answered);
        EXPECT_EQ(watch.hung(row.now), row.hung)
            << row.restarted.count() << " " << row.answered.count() << " " << row.now.count();
    }
}

// The sixth death inside the window escalates. A death exactly ten minutes old no longer counts:
// with deaths at 0, 2, 4, 6, 8 and 10 min the first has dropped out and five remain, while 9 min
// 59 s for the last still makes six.
TEST(ContentRecovery, MoreThanFiveDeathsWithinTenMinutesEscalate) {
    struct Row {
        std::vector<Millis> deaths;
        bool escalates;  // at the last one
    };
    using std::chrono::minutes;
    const std::vector<Row> rows = {
        {{0s}, false},
        {{0s, 1s, 2s, 3s, 4s}, false},
        {{0s, 1s, 2s, 3s, 4s, 5s}, true},
        {{0s, 2min, 4min, 6min, 8min, 9min + 59s}, true},
        {{0s, 2min, 4min, 6min, 8min, 10min}, false},  // the first left the window
        {{0s, 1s, 2s, 3s, 4s, 11min, 12min, 13min, 14min, 15min}, false},
        {{0s, 1s, 2s, 3s, 4s, 11min, 12min, 13min, 14min, 15min, 16min}, true},
    };
    for (const auto& row : rows) {
        DeathCount count;
        bool last = false;
        for (std::size_t i = 0; i < row.deaths.size(); ++i) {
            // died() counts each call, even when calls are a second apart; joining several reports
            // of one death is left to reported().
            last = count.died(row.deaths[i]);
            // Earlier deaths are checked too, so a count that escalates too soon cannot hide
            // behind a correct last result.
            if (i + 1 < row.deaths.size()) {
                EXPECT_FALSE(last) << "early at " << i;
            }
        }
        EXPECT_EQ(last, row.escalates) << row.deaths.size();
    }
}

// Reports less than 3 s apart are taken as one death: 2999 ms is the same, 3 s is a new one. A
// repeated report is neither counted nor escalated, so the one at 50.2 s stays quiet although six
// deaths are in the window. Without this, one death reported twice would bring the escalation
// closer or trigger it again.
TEST(ContentRecovery, RepeatedReportsOfOneDeathCountOnce) {
    struct Row {
        const char* what;
        std::vector<Millis> reports;
        bool last_counted;
        bool last_escalates;
        // Counts deaths, not reports. In the row ending at 10 min the death at 0 s has left, so
        // six counted deaths leave five.
        std::size_t in_window;  // after the last report
    };
    using std::chrono::minutes;
    const std::vector<Row> rows = {
        {"one death", {0s}, true, false, 1},
        {"five deaths: still below the limit", {0s, 10s, 20s, 30s, 40s}, true, false, 5},
        {"the sixth within ten minutes escalates", {0s, 10s, 20s, 30s, 40s, 50s}, true, true, 6},
        {"the sixth after the first left the window does not",
         {0s, 10s, 20s, 30s, 40s, 10min},
         true,
         false,
         5},
        {"a second report 1 s later is the same death", {0s, 1s}, false, false, 1},
        {"reports of the sixth death escalate once only",
         {0s, 10s, 20s, 30s, 40s, 50s, 50200ms},
         false,
         false,
         6},
        {"3 s later is a new death", {0s, 3s}, true, false, 2},
        {"2.999 s later is not", {0s, 2999ms}, false, false, 1},
        {"six deaths spread over 9:59 escalate", {0s, 2min, 4min, 6min, 8min, 9min + 59s}, true, true, 6},
    };
    for (const auto& row : rows) {
        DeathCount count;
        DeathCount::Verdict verdict;
        // Each report overwrites the verdict, so the checks below see the one for the last report.
        for (const auto at : row.reports) verdict = count.reported(at);
        EXPECT_EQ(verdict.counted, row.last_counted) << row.what;
        EXPECT_EQ(verdict.escalate, row.last_escalates) << row.what;
        EXPECT_EQ(count.in_window(), row.in_window) << row.what;
    }
}

// The origin is compared by scheme, host and port, with letter case ignored; the path plays no
// part. An unreachable address is stronger than a match: the last row has the player's own URL and
// origin and is still an error page.
TEST(ContentRecovery, FrameDocumentIsThePlayerAnErrorPageOrAnythingElse) {
    // The mixed case in the address is deliberate input: the rows expect a match with origins
    // written in lower and upper case.
    const config::PlayerAddress player{"https://Player.Example:8443", "https://player.example:8443/", "https",
                                       "player.example", 8443};
    // Port 443 is the https default and is absent from the origin text, so an origin without a
    // port must match this address. The same origin does not match the player on 8443.
    const config::PlayerAddress default_port{"https://player.example", "https://player.example/", "https",
                                             "player.example", 443};
    struct Row {
        const config::PlayerAddress* player;
        const char* url;
        const char* origin;
        // Empty when the engine reports no failed address. A chrome-error URL is recognised as an
        // error page even then.
        const char* unreachable;
        FrameDocument expected;
    };
    const std::vector<Row> rows = {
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
    for (const auto& row : rows) {
        EXPECT_EQ(classify_frame_document(*row.player, row.url, row.origin, row.unreachable), row.expected)
            << row.url;
    }
}

// The texts are compared in full, with the closing newline, so they can be written to the log as
// they are. escalation_text() is the exception and has no newline.
TEST(ContentRecovery, Lines) {
    EXPECT_EQ(content_ended_line(EndReason::crashed),
              "web content process ended (crashed or was killed); showing the start page again\n");
    EXPECT_EQ(content_ended_line(EndReason::out_of_memory),
              "web content process ended (exceeded its memory limit); showing the start page again\n");
    EXPECT_EQ(content_ended_line(EndReason::ended_by_shell),
              "web content process ended (ended by the shell); showing the start page again\n");
    // A reason can also be passed as free text, which goes between the parentheses unchanged.
    EXPECT_EQ(content_ended_line("renderer killed"),
              "web content process ended (renderer killed); showing the start page again\n");
    // The 30 s in this line must agree with the limit the hung() rows test; changing one means
    // changing the other.
    EXPECT_EQ(unresponsive_line(), "web content process has not answered for 30 s; ending it\n");
    EXPECT_EQ(player_missing_line(not_loaded_reason(15s), 1),
              "player not on screen (not loaded within 15 s); showing the start page again (attempt 1)\n");
    // Seconds show at most one decimal here, and none when the value is whole: 4512 ms becomes
    // "4.5 s", 15 s stays "15 s".
    EXPECT_EQ(player_missing_line(not_loaded_reason(4512ms), 2),
              "player not on screen (not loaded within 4.5 s); showing the start page again (attempt 2)\n");
    // The optional third argument is the delay before the retry and adds "in 10 s"; without it the
    // page is shown again at once and the line says nothing about a delay.
    EXPECT_EQ(player_missing_line(kErrorPageReason, 3, 10s),
              "player not on screen (the engine showed its error page); showing the start page again in 10 s "
              "(attempt 3)\n");
    EXPECT_EQ(player_missing_line("the start page did not load: net::ERR_ABORTED", 1, 10400ms),
              "player not on screen (the start page did not load: net::ERR_ABORTED); showing the start page "
              "again in 10.4 s (attempt 1)\n");
    // One attempt takes the singular, so the count of 1 needs its own case.
    EXPECT_EQ(player_back_line(1), "player loaded after 1 failed attempt\n");
    EXPECT_EQ(player_back_line(3), "player loaded after 3 failed attempts\n");
    EXPECT_EQ(
        escalation_text(6),
        "the web content process ended 6 times within 10 minutes; ending the shell so that it starts afresh");
}

}  // namespace
}  // namespace glow::recovery
