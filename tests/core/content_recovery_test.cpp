#include "core/content_recovery.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace glow::recovery {
namespace {

using namespace std::chrono_literals;

TEST(ContentRecovery, CheckWaitByFailedChecks) {
    struct Row {
        unsigned failed;
        double draw;
        Millis expected;
    };
    const std::vector<Row> rows = {
        {0, 0.5, 1s},
        {1, 0.5, 1500ms},
        {2, 0.5, 1500ms},
        {1000, 0.5, 1500ms},  // the last step repeats
        {0, 0.0, 900ms},
        {0, 1.0, 1100ms},
        {1, 0.0, 1350ms},
        {1, 1.0, 1650ms},  // a tenth either way
        {1, 0.25, 1425ms},
        {1, -3.0, 1350ms},
        {1, 7.0, 1650ms},                                       // clamped
        {1, std::numeric_limits<double>::quiet_NaN(), 1500ms},  // not a number: none
    };
    for (const auto& row : rows) {
        EXPECT_EQ(check_wait(row.failed, row.draw), row.expected) << row.failed << " " << row.draw;
    }
}

TEST(ContentRecovery, ReturnSpreadStaysWithinItsBound) {
    struct Row {
        double draw;
        Millis expected;
    };
    const std::vector<Row> rows = {
        {0.0, 0ms},
        {0.5, 1250ms},
        {0.999, 2498ms},
        {1.0, 2499ms},
        {-1.0, 0ms},
        {9.0, 2499ms},
        {std::numeric_limits<double>::quiet_NaN(), 1250ms},
    };
    for (const auto& row : rows) EXPECT_EQ(return_spread(row.draw), row.expected) << row.draw;
}

TEST(ContentRecovery, WhatAnAnswerSays) {
    struct Row {
        int status;
        bool answered;
        bool error;
    };
    const std::vector<Row> rows = {
        {0, false, false},  {200, true, false}, {204, true, false}, {301, true, false}, {304, true, false},
        {399, true, false}, {400, false, true}, {401, false, true}, {404, false, true}, {500, false, true},
        {502, false, true}, {503, false, true}, {599, false, true}, {99, false, false}, {-1, false, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(check_answered(row.status), row.answered) << row.status;
        EXPECT_EQ(is_error_status(row.status), row.error) << row.status;
    }
}

TEST(ContentRecovery, PlayerWatchGivesEveryStartPageTheAllowance) {
    PlayerWatch watch;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(watch.shown(), 15s);
        ASSERT_EQ(watch.wait_over(watch.generation()), PlayerWatch::Step::player_away);
    }
    EXPECT_EQ(watch.failed_attempts(), 4U);

    // The player loads: one line's worth, and a later wait finds it there.
    EXPECT_TRUE(watch.player_loaded());
    EXPECT_TRUE(watch.player_on_screen());
    EXPECT_EQ(watch.failed_attempts(), 0U);
    EXPECT_FALSE(watch.player_loaded()) << "a second document of the player is not news";
    EXPECT_EQ(watch.wait_over(watch.generation()), PlayerWatch::Step::nothing);
    EXPECT_EQ(watch.shown(), 15s);
    EXPECT_FALSE(watch.player_on_screen());
}

TEST(ContentRecovery, PlayerWatchIgnoresWaitsOfEarlierStartPages) {
    PlayerWatch watch;
    watch.shown();
    const unsigned first = watch.generation();
    watch.shown();  // shown again at once (the content process died)
    EXPECT_EQ(watch.wait_over(first), PlayerWatch::Step::nothing);
    EXPECT_EQ(watch.failed_attempts(), 0U);
    EXPECT_EQ(watch.wait_over(watch.generation()), PlayerWatch::Step::player_away);
}

TEST(ContentRecovery, AFailedAttemptVoidsTheWaitAndCounts) {
    PlayerWatch watch;
    watch.shown();
    const unsigned wait = watch.generation();
    watch.player_loaded();
    watch.attempt_failed();  // the player's own navigation answered an error
    EXPECT_FALSE(watch.player_on_screen());
    EXPECT_EQ(watch.failed_attempts(), 1U);
    EXPECT_EQ(watch.wait_over(wait), PlayerWatch::Step::nothing) << "the failure already counted";
    watch.shown();
    watch.attempt_failed();
    EXPECT_EQ(watch.failed_attempts(), 2U);
    EXPECT_TRUE(watch.player_loaded());
}

TEST(ContentRecovery, ReturnWatchChecksUntilAnAnswerThenSpreadsTheLoad) {
    ReturnWatch watch;
    EXPECT_FALSE(watch.is_away());
    EXPECT_FALSE(watch.check_now_on_network_change());
    EXPECT_EQ(watch.checked(true, 0s, 0.5).load, false) << "not away: nothing to do";
    EXPECT_EQ(watch.away(100s, 0.5), 1s);
    EXPECT_TRUE(watch.check_now_on_network_change());

    struct Row {
        bool answered;
        Millis now;
        double draw;
        bool load;
        Millis delay;
    };
    const std::vector<Row> rows = {
        {false, 101s, 0.5, false, 1500ms},
        {false, 103s, 0.0, false, 1350ms},
        {false, 105s, 1.0, false, 1650ms},
        {true, 106s, 0.0, true, 0ms},  // answered: the load, after the spread
    };
    for (const auto& row : rows) {
        const auto next = watch.checked(row.answered, row.now, row.draw);
        EXPECT_EQ(next.load, row.load) << row.now.count();
        EXPECT_EQ(next.delay, row.delay) << row.now.count();
    }
    EXPECT_FALSE(watch.is_away());
    EXPECT_EQ(watch.checked(false, 107s, 0.5).load, false) << "a late check changes nothing";

    // Away again: the checks start over at the short step.
    EXPECT_EQ(watch.away(200s, 0.5), 1s);
    EXPECT_EQ(watch.checked(true, 201s, 0.5).delay, 1250ms);
}

TEST(ContentRecovery, ReturnWatchLoadsThePlayerAnywayAfterTheAwayRetry) {
    ReturnWatch watch;
    watch.away(0s, 0.5);
    // Gone away again while away (the content process died): the clock keeps running.
    watch.away(30s, 0.5);
    EXPECT_FALSE(watch.checked(false, 59999ms, 0.5).load);
    const auto next = watch.checked(false, 60s, 0.5);
    EXPECT_TRUE(next.load);
    EXPECT_EQ(next.delay, 0ms);
    EXPECT_FALSE(watch.is_away());
    EXPECT_EQ(watch.failed_checks(), 2U);
}

TEST(ContentRecovery, HungAfterTheLimitWithoutAnswer) {
    struct Row {
        Millis restarted;
        std::optional<std::pair<Millis, Millis>> probe;  // sent, answered
        Millis now;
        bool hung;
    };
    const auto probe = [](Millis sent, Millis answered) { return std::make_pair(sent, answered); };
    const std::vector<Row> rows = {
        // Still starting: never answered since the (re)start.
        {0s, std::nullopt, 29999ms, false},
        {0s, std::nullopt, 30s, true},
        {40s, std::nullopt, 69s, false},
        {40s, std::nullopt, 70s, true},
        // An answer to a probe sent before the restart is the old content's, and says nothing.
        {40s, probe(39s, 41s), 50s, false},
        {40s, probe(39s, 41s), 70s, true},
        // Running: answered since the start, so a silence of 6 s is a hang.
        {0s, probe(0s, 0s), 5999ms, false},
        {0s, probe(0s, 0s), 6s, true},
        {0s, probe(19s, 20s), 25s, false},
        {0s, probe(19s, 20s), 26s, true},
        {0s, probe(99s, 100s), 100s, false},
        {0s, probe(1s, 3s), 8s, false},  // a page busy for 3 s at a time answers in time
    };
    for (const auto& row : rows) {
        ResponsivenessWatch watch;
        watch.restarted(row.restarted);
        if (row.probe) watch.answered(row.probe->first, row.probe->second);
        EXPECT_EQ(watch.hung(row.now), row.hung) << row.restarted.count() << " " << row.now.count();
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

TEST(ContentRecovery, PlayerUrls) {
    const acl::Origin player{"https", "player.example", 8443};
    struct Row {
        const char* url;
        bool player;
    };
    const std::vector<Row> rows = {
        {"https://player.example:8443/", true},
        {"https://player.example:8443", true},
        {"https://PLAYER.example:8443/x?y#z", true},
        {"https://player.example:8443?q", true},
        {"https://player.example/", false},
        {"http://player.example:8443/", false},
        {"https://evil.example:8443/", false},
        {"https://user@player.example:8443/", false},
        {"https://player.example:8443.evil/", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& row : rows) EXPECT_EQ(is_player_url(player, row.url), row.player) << row.url;

    struct RootRow {
        const char* url;
        bool root;
    };
    const std::vector<RootRow> roots = {
        {"https://player.example/", true},      {"https://player.example", true},
        {"https://player.example:8443/", true}, {"https://player.example/app", false},
        {"https://player.example/?x=1", false}, {"https://player.example/#a", false},
        {"https://player.example?x", false},    {"about:blank", false},
    };
    for (const auto& row : roots) EXPECT_EQ(is_root_url(row.url), row.root) << row.url;
}

TEST(ContentRecovery, Lines) {
    EXPECT_EQ(content_ended_line(EndReason::crashed),
              "web content process ended (crashed or was killed); showing the start page again\n");
    EXPECT_EQ(content_ended_line(EndReason::out_of_memory),
              "web content process ended (exceeded its memory limit); showing the start page again\n");
    EXPECT_EQ(content_ended_line(EndReason::ended_by_shell),
              "web content process ended (ended by the shell); showing the start page again\n");
    EXPECT_EQ(content_ended_line("renderer killed"),
              "web content process ended (renderer killed); showing the start page again\n");
    EXPECT_EQ(unresponsive_line(kUnresponsiveLimit),
              "web content process has not answered for 6 s; ending it\n");
    EXPECT_EQ(unresponsive_line(kStartingLimit),
              "web content process has not answered for 30 s; ending it\n");
    EXPECT_EQ(player_missing_line(not_loaded_reason(15s), 1),
              "player not on screen (not loaded within 15 s); showing the start page without it until the "
              "player address answers (attempt 1)\n");
    EXPECT_EQ(player_missing_line(not_loaded_reason(4512ms), 2),
              "player not on screen (not loaded within 4.5 s); showing the start page without it until the "
              "player address answers (attempt 2)\n");
    EXPECT_EQ(player_missing_line(kErrorPageReason, 3),
              "player not on screen (the engine showed its error page); showing the start page without it "
              "until the player address answers (attempt 3)\n");
    EXPECT_EQ(player_missing_line(error_status_reason(503), 1),
              "player not on screen (the player address answered 503); showing the start page without it "
              "until the player address answers (attempt 1)\n");
    EXPECT_EQ(player_address_back_line(1234ms),
              "the player address answers again; loading the player in 1.2 s\n");
    EXPECT_EQ(player_address_back_line(0ms), "the player address answers again; loading the player in 0 s\n");
    EXPECT_EQ(away_retry_line(),
              "the player address has not answered for 60 s; loading the player all the same\n");
    EXPECT_EQ(player_back_line(1), "player loaded after 1 failed attempt\n");
    EXPECT_EQ(player_back_line(3), "player loaded after 3 failed attempts\n");
    EXPECT_EQ(
        escalation_text(6),
        "the web content process ended 6 times within 10 minutes; ending the shell so that it starts afresh");
}

}  // namespace
}  // namespace glow::recovery
