#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "core/acl.hpp"
#include "core/config.hpp"

// Decisions of the shell's self-repair of its web content, for every engine: when to show the
// start page again because the player has not loaded, when a silent content process counts as
// hung, and when so many content processes have died that only a fresh shell will do. Pure: the
// engine feeds in what it observed and a monotonic time, and carries out what comes back.
namespace glow::recovery {

using Millis = std::chrono::milliseconds;

// The player must have loaded this long after the start page was shown.
inline constexpr Millis kPlayerLoadAllowance{15'000};

// While the player is away the shell asks the player address itself, with a small request of its
// own, whether it answers again. The checks are spaced by these steps (the last repeats), each
// stretched or shrunk by up to kCheckJitter; a check that has no answer after kCheckTimeout has
// failed. They are cheap, so they stay close: the player is back soon after its server is.
inline constexpr Millis kCheckSteps[] = {Millis{1'000}, Millis{1'500}};
inline constexpr double kCheckJitter = 0.1;
inline constexpr Millis kCheckTimeout{3'000};
// Once a check is answered the player is loaded after a random delay below this, so that a fleet
// of players that lost the same server does not come back in one instant.
inline constexpr Millis kReturnSpread{2'500};
// However the checks fare, a real attempt to load the player is made this long after the last
// one (a server that refuses the shell's own requests but serves the player's).
inline constexpr Millis kAwayRetry{60'000};

// The content process is probed this often; no answer for the limit means it is hung. A page
// whose scripts hold its main thread for seconds at a time answers late, never that late.
inline constexpr Millis kProbeInterval{1'000};
inline constexpr Millis kUnresponsiveLimit{6'000};
// A content process that has not answered once since it was (re)started is still starting: on a
// slow board, or under load, its start and the player's first load take far longer than a hang
// of a running page is allowed to.
inline constexpr Millis kStartingLimit{30'000};
// The limit for a content process that has (or has not yet) answered since its start.
constexpr Millis unresponsive_limit(bool answered_since_start) {
    return answered_since_start ? kUnresponsiveLimit : kStartingLimit;
}

// More deaths than this within the window end the shell.
inline constexpr std::size_t kMaxContentDeaths = 5;
inline constexpr Millis kContentDeathWindow{10 * 60 * 1000};
// Some engines report one death several times (once per frame and per protocol domain): reports
// this close to a counted death are the same death.
inline constexpr Millis kSameDeath{3'000};

// Whether the player has shown up since the start page was last shown, and how often in a row it
// has not. The engine shows the start page, calls `shown` and arms a timer for the delay it
// returns; the timer's end is `wait_over`.
class PlayerWatch {
public:
    enum class Step {
        nothing,      // the player is on screen, or a newer start page owns the wait
        player_away,  // the player did not come: it is away (see ReturnWatch)
    };

    // The start page was (re)issued with the player in its frame. Returns how long to wait for
    // the player.
    Millis shown();
    // A document of the player origin has loaded in the frame. True when that ends a run of
    // failed attempts (worth a line).
    bool player_loaded();
    // The wait armed by the `shown` with this generation ended.
    Step wait_over(unsigned generation);
    // An attempt failed for a reason the engine saw itself (an engine error page, an error answer
    // for the frame's document, a start page that did not load). Earlier waits are void.
    void attempt_failed();

    [[nodiscard]] unsigned failed_attempts() const { return failures_; }
    [[nodiscard]] bool player_on_screen() const { return loaded_; }
    [[nodiscard]] unsigned generation() const { return generation_; }

private:
    unsigned failures_ = 0;
    unsigned generation_ = 0;
    bool loaded_ = false;
};

// The wait before the next check of the player address after `failed_checks` checks in a row
// that were not answered. `draw` is a uniform random number in [0, 1) that sets the jitter (one
// that is not a number means none).
Millis check_wait(unsigned failed_checks, double draw);
// The delay between an answered check and loading the player, for a draw in [0, 1).
Millis return_spread(double draw);
// Whether a check's answer says the player address serves again: an HTTP status below 400. A
// check without an HTTP answer (refused, timed out, a TLS failure) passes 0.
bool check_answered(int http_status);
// Whether the frame's document arrived with an error answer instead of the player.
bool is_error_status(int http_status);

// The player is away: the start page is on screen without it, and the player address is checked
// until it answers. Then the player is loaded (after a spread), and PlayerWatch judges the load.
class ReturnWatch {
public:
    struct Next {
        bool load = false;  // true: load the player after `delay`; false: check again after it
        Millis delay{0};
    };

    // The player went away at `now`. Returns when to check first.
    Millis away(Millis now, double draw);
    // A check ended at `now`, answered or not.
    Next checked(bool answered, Millis now, double draw);
    // The system reports a change of the network: a check is worth making now.
    [[nodiscard]] bool check_now_on_network_change() const { return away_; }
    [[nodiscard]] bool is_away() const { return away_; }
    [[nodiscard]] unsigned failed_checks() const { return failed_checks_; }

private:
    bool away_ = false;
    unsigned failed_checks_ = 0;
    Millis since_{0};
};

// Answers to a trivial probe of the content process. Hung: nothing answered since the later of
// the last answer and the last (re)start of the content, for the limit that fits (see
// unresponsive_limit).
class ResponsivenessWatch {
public:
    void restarted(Millis now) {
        started_ = now;
        last_sign_of_life_ = now;
        answered_since_start_ = false;
    }
    // The answer at `now` to a probe sent at `sent`. A probe sent before the last restart was
    // answered by the content that is gone (or for it, with an error), and says nothing.
    void answered(Millis sent, Millis now) {
        if (sent < started_ || now < last_sign_of_life_) return;
        last_sign_of_life_ = now;
        answered_since_start_ = true;
    }
    [[nodiscard]] Millis limit() const { return unresponsive_limit(answered_since_start_); }
    [[nodiscard]] bool hung(Millis now) const { return now - last_sign_of_life_ >= limit(); }

private:
    Millis started_{0};
    Millis last_sign_of_life_{0};
    bool answered_since_start_ = false;
};

// Deaths of the content process in a sliding window.
class DeathCount {
public:
    // One death at `now`, from an engine that reports each death once. True when that makes more
    // than kMaxContentDeaths within the window.
    bool died(Millis now);

    struct Verdict {
        bool counted = false;   // false: another report of a death already counted
        bool escalate = false;  // more than kMaxContentDeaths within the window
    };
    // A report of a death from an engine that may report one death several times: a report within
    // kSameDeath of the last counted death is not counted again.
    Verdict reported(Millis now);

    [[nodiscard]] std::size_t in_window() const { return deaths_.size(); }

private:
    std::deque<Millis> deaths_;
};

// What a committed document in the start page's frame is.
enum class FrameDocument {
    player,      // a document of the player origin
    error_page,  // the engine's own error page: the player address could not be loaded
    other,       // anything else (about:blank, a page the player navigated to)
};

// `url`, `security_origin` and `unreachable_url` as a Chromium-based engine reports the committed
// document (WebKitGTK shows no error page inside a frame, and reports the origin itself).
FrameDocument classify_frame_document(const config::PlayerAddress& player, std::string_view url,
                                      std::string_view security_origin, std::string_view unreachable_url);

// Whether `url` is an address of the player's origin (a document the frame loads from there).
bool is_player_url(const acl::Origin& player, std::string_view url);
// Whether `url` names its origin's root, as the start page's frame loads the player address.
bool is_root_url(std::string_view url);

// Why a content process ended, as WebKitGTK reports it.
enum class EndReason { crashed, out_of_memory, ended_by_shell };
std::string_view end_reason_text(EndReason reason);

// Why the player is not on screen; used in player_missing_line.
inline constexpr std::string_view kErrorPageReason = "the engine showed its error page";
// "the player address answered 503"
std::string error_status_reason(int http_status);
// "not loaded within 15 s"
std::string not_loaded_reason(Millis waited);

// Lines on standard error, the same for every engine (each with its line feed).
// "web content process ended (<reason>); showing the start page again\n", the reason as the
// engine gives it ("crashed or was killed", "renderer killed", ...)
std::string content_ended_line(std::string_view reason);
std::string content_ended_line(EndReason reason);
// "web content process has not answered for 6 s; ending it\n", with the limit that was reached
std::string unresponsive_line(Millis limit);
// "player not on screen (<why>); showing the start page without it until the player address
// answers (attempt 1)\n"
std::string player_missing_line(std::string_view why, unsigned attempt);
// "the player address answers again; loading the player in 1.2 s\n"
std::string player_address_back_line(Millis delay);
// "the player address has not answered for 60 s; loading the player all the same\n"
std::string away_retry_line();
// "player loaded after 3 failed attempts\n"
std::string player_back_line(unsigned failed_attempts);
// "the web content process ended 6 times within 10 minutes; ending the shell so that it starts afresh"
// (no line feed: the shell's "error while running the shell: " line carries it)
std::string escalation_text(std::size_t deaths);

}  // namespace glow::recovery
