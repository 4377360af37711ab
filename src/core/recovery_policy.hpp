#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "core/config.hpp"

// When the shell repairs its own screen, and when it gives up: the decisions behind the engine's
// self-healing (a web content process that ended or hangs, a player frame that never shows the
// player), with time passed in, so that every rule is checked with plain tables.
namespace glow::recovery {

using Clock = std::chrono::steady_clock;
using Duration = std::chrono::milliseconds;

// A content process that answers nothing for this long is ended.
inline constexpr Duration kHangLimit = std::chrono::seconds(30);
// How often a content process is asked for a trivial answer.
inline constexpr Duration kProbeInterval = std::chrono::seconds(2);
// The player must have loaded in the frame this long after the start page was shown.
inline constexpr Duration kPlayerLoadDeadline = std::chrono::seconds(15);
// More than kDeathLimit content-process deaths within kDeathWindow end the shell.
inline constexpr std::size_t kDeathLimit = 5;
inline constexpr Duration kDeathWindow = std::chrono::minutes(10);
// Reports of one death arrive once per frame and per protocol domain: those this close to a
// counted death are the same death.
inline constexpr Duration kSameDeath = std::chrono::seconds(3);

// Content-process deaths within the escalation window.
class DeathLedger {
public:
    struct Verdict {
        bool counted = false;    // false: another report of a death already counted
        bool escalate = false;   // more than kDeathLimit deaths within kDeathWindow
        std::size_t recent = 0;  // counted deaths within the window, this one included
    };
    Verdict record(Clock::time_point now);

private:
    std::deque<Clock::time_point> deaths_;
};

// The waits between attempts to show the player again: 5, 10, 20, 40, then 60 s, each stretched
// or shrunk by up to a tenth. Back to the first once the player has loaded.
class PlayerBackoff {
public:
    // `jitter` in [-1, 1] (drawn by the caller): the share of a tenth of the step to add.
    Duration next_delay(double jitter);
    void player_loaded() { attempt_ = 0; }
    [[nodiscard]] unsigned attempt() const { return attempt_; }

private:
    unsigned attempt_ = 0;
};

// The unjittered step for attempt n (0-based).
Duration backoff_step(unsigned attempt);

// What a committed document in the start page's frame is.
enum class FrameDocument {
    player,      // a document of the player origin
    error_page,  // the engine's own error page: the player address could not be loaded
    other,       // anything else (about:blank, a page the player navigated to)
};

// `url`, `security_origin` and `unreachable_url` as the engine reports the committed document.
FrameDocument classify_frame_document(const config::PlayerAddress& player, std::string_view url,
                                      std::string_view security_origin, std::string_view unreachable_url);

// The lines the shell writes on standard error when it repairs something (line feed included).
std::string content_ended_line(std::string_view reason);
std::string content_hung_line(Duration silent);
std::string player_missing_line(std::string_view why, Duration delay);
// The failure text with which the engine ends the shell after too many deaths.
std::string escalation_text(std::size_t deaths);

}  // namespace glow::recovery
