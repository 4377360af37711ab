#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "core/config.hpp"

// Decisions of the shell's self-repair of its web content, for every engine: when to show the
// start page again because the player has not loaded, when a silent content process counts as
// hung, and when so many content processes have died that only a fresh shell will do. Pure: the
// engine feeds in what it observed and a monotonic time, and carries out what comes back.
namespace glow::recovery {

using Millis = std::chrono::milliseconds;

// The player must have loaded this long after the start page was shown, before any retry.
inline constexpr Millis kPlayerLoadAllowance{15'000};
// Spacing of the repeated start pages while the player stays away; the last step repeats.
inline constexpr Millis kRetrySteps[] = {Millis{5'000}, Millis{10'000}, Millis{20'000}, Millis{40'000},
                                         Millis{60'000}};
// Each retry step is stretched or shrunk by up to this fraction, so that many players that lost
// the same server do not all come back at the same instant.
inline constexpr double kRetryJitter = 0.1;

// The content process is probed this often; no answer for the limit means it is hung.
inline constexpr Millis kProbeInterval{2'000};
inline constexpr Millis kUnresponsiveLimit{30'000};

// More deaths than this within the window end the shell.
inline constexpr std::size_t kMaxContentDeaths = 5;
inline constexpr Millis kContentDeathWindow{10 * 60 * 1000};
// Some engines report one death several times (once per frame and per protocol domain): reports
// this close to a counted death are the same death.
inline constexpr Millis kSameDeath{3'000};

// How long to wait for the player after the start page has been shown for the given number of
// consecutive failed attempts. `draw` is a uniform random number in [0, 1) that sets the jitter
// (one that is not a number means none); the first wait (no failure yet) has none.
Millis player_wait(unsigned failed_attempts, double draw);

// Whether the player has shown up since the start page was last shown, and how often in a row it
// has not. The engine shows the start page, calls `shown` and arms a timer for the delay it
// returns; the timer's end is `wait_over`.
class PlayerWatch {
public:
    enum class Step {
        nothing,          // the player is on screen, or a newer start page owns the wait
        show_start_page,  // the player did not come: show the start page again now
    };

    // The start page was (re)issued. Returns how long to wait for the player.
    Millis shown(double draw);
    // A document of the player origin has loaded in the frame. True when that ends a run of
    // failed attempts (worth a line).
    bool player_loaded();
    // The wait armed by the `shown` with this generation ended.
    Step wait_over(unsigned generation);
    // An attempt failed for a reason the engine saw itself (the page ended on an engine error page,
    // the start page did not load, or, where the engine gives every start page the full load
    // allowance, the allowance ran out). Returns the delay after which the start page is due again;
    // the timer's end is `retry_due` with the generation then.
    Millis attempt_failed(double draw);
    Step retry_due(unsigned generation) const;

    [[nodiscard]] unsigned failed_attempts() const { return failures_; }
    [[nodiscard]] bool player_on_screen() const { return loaded_; }
    [[nodiscard]] unsigned generation() const { return generation_; }

private:
    unsigned failures_ = 0;
    unsigned generation_ = 0;
    bool loaded_ = false;
};

// Answers to a trivial probe of the content process. Hung: nothing answered for the limit since
// the later of the last answer and the last (re)start of the content.
class ResponsivenessWatch {
public:
    void restarted(Millis now) { last_sign_of_life_ = now; }
    void answered(Millis now) {
        if (now > last_sign_of_life_) last_sign_of_life_ = now;
    }
    [[nodiscard]] bool hung(Millis now) const { return now - last_sign_of_life_ >= kUnresponsiveLimit; }

private:
    Millis last_sign_of_life_{0};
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

// Why a content process ended, as WebKitGTK reports it.
enum class EndReason { crashed, out_of_memory, ended_by_shell };
std::string_view end_reason_text(EndReason reason);

// Why the player is not on screen; used in player_missing_line.
inline constexpr std::string_view kErrorPageReason = "the engine showed its error page";
// "not loaded within 15 s"
std::string not_loaded_reason(Millis waited);

// Lines on standard error, the same for every engine (each with its line feed).
// "web content process ended (<reason>); showing the start page again\n", the reason as the
// engine gives it ("crashed or was killed", "renderer killed", ...)
std::string content_ended_line(std::string_view reason);
std::string content_ended_line(EndReason reason);
// "web content process has not answered for 30 s; ending it\n"
std::string unresponsive_line();
// "player not on screen (<why>); showing the start page again (attempt 1)\n", or with a delay
// "player not on screen (<why>); showing the start page again in 5.2 s (attempt 1)\n"
std::string player_missing_line(std::string_view why, unsigned attempt, Millis delay = Millis{0});
// "player loaded after 3 failed attempts\n"
std::string player_back_line(unsigned failed_attempts);
// "the web content process ended 6 times within 10 minutes; ending the shell so that it starts afresh"
// (no line feed: the shell's "error while running the shell: " line carries it)
std::string escalation_text(std::size_t deaths);

}  // namespace glow::recovery
