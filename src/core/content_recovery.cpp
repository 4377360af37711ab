/*
 * Decides when to show the start page again after the player failed to load or its process ended,
 * and words the messages about it. PlayerWatch gives each wait a generation: shown() and
 * attempt_failed() begin a new one and return how long to wait, and wait_over() and retry_due()
 * answer for that generation when the time is up. DeathCount keeps recent process ends to tell
 * when restarting the page is no longer enough. Time and random draws are passed in, so nothing
 * here reads a clock or sets a timer.
 */
#include "core/content_recovery.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iterator>

#include "core/acl.hpp"

namespace glow::recovery {
namespace {

// Rounds to the nearest tenth and drops a zero tenth: 1250 ms gives "1.3 s", 2000 ms gives "2 s".
std::string seconds_text(Millis duration) {
    const auto tenths = (duration.count() + 50) / 100;
    std::string text = std::to_string(tenths / 10);
    // Appended piece by piece: GCC 12 at -O3 takes `"." + std::to_string(...)` for an overlapping
    // copy (-Wrestrict).
    if (tenths % 10 != 0) {
        text += '.';
        text += static_cast<char>('0' + tenths % 10);
    }
    text += " s";
    return text;
}

}  // namespace

// The first attempt gets the plain load allowance, without jitter. Later ones take the step for
// their failure count, staying on the last step once the table is used up.
Millis player_wait(unsigned failed_attempts, double draw) {
    if (failed_attempts == 0) return kPlayerLoadAllowance;
    constexpr auto steps = std::size(kRetrySteps);
    const Millis step = kRetrySteps[std::min<std::size_t>(failed_attempts - 1, steps - 1)];
    // std::clamp would pass a NaN through, and rounding it gives no usable number. A draw of 0.5
    // leaves the step unchanged, 0 shortens it by the share kRetryJitter and 1 lengthens it by the
    // same share.
    const double clamped = std::isnan(draw) ? 0.5 : std::clamp(draw, 0.0, 1.0);
    const double factor = 1.0 + kRetryJitter * (2.0 * clamped - 1.0);
    return Millis{static_cast<Millis::rep>(std::llround(static_cast<double>(step.count()) * factor))};
}

Millis PlayerWatch::shown(double draw) {
    // The new generation makes timers from earlier waits stale. failures_ is kept, so the wait
    // goes on growing until the player loads.
    ++generation_;
    loaded_ = false;
    return player_wait(failures_, draw);
}

bool PlayerWatch::player_loaded() {
    // A repeated report for the same showing changes nothing. True is returned only for a load
    // that ends a run of failures, so the recovery is reported once.
    if (loaded_) return false;
    const bool after_failures = failures_ > 0;
    loaded_ = true;
    failures_ = 0;
    return after_failures;
}

PlayerWatch::Step PlayerWatch::wait_over(unsigned generation) {
    // A timer may fire after a newer showing has begun or after the player has loaded; it must
    // then neither count a failure nor replace the page.
    if (generation != generation_ || loaded_) return Step::nothing;
    ++failures_;
    return Step::show_start_page;
}

Millis PlayerWatch::attempt_failed(double draw) {
    // Ends the current wait early: its timer no longer matches, so wait_over() cannot count the
    // same failure again. The delay returned belongs to the new generation and is to be followed
    // by retry_due().
    ++generation_;
    loaded_ = false;
    ++failures_;
    return player_wait(failures_, draw);
}

// Counts nothing, since attempt_failed() has already counted this failure.
PlayerWatch::Step PlayerWatch::retry_due(unsigned generation) const {
    if (generation != generation_ || loaded_) return Step::nothing;
    return Step::show_start_page;
}

// Expects times that do not run backwards, as only the oldest entries are checked for age. A death
// exactly kContentDeathWindow old no longer counts. True means the limit is exceeded, not just
// reached: with a limit of 3 it would take a fourth death.
bool DeathCount::died(Millis now) {
    deaths_.push_back(now);
    while (!deaths_.empty() && now - deaths_.front() >= kContentDeathWindow) deaths_.pop_front();
    return deaths_.size() > kMaxContentDeaths;
}

DeathCount::Verdict DeathCount::reported(Millis now) {
    while (!deaths_.empty() && now - deaths_.front() >= kContentDeathWindow) deaths_.pop_front();
    // One death may be reported more than once. A repeat is not stored, so the interval runs from
    // the last counted death and a stream of repeats cannot extend it.
    if (!deaths_.empty() && now - deaths_.back() < kSameDeath) return {};
    return {true, died(now)};
}

FrameDocument classify_frame_document(const config::PlayerAddress& player, std::string_view url,
                                      std::string_view security_origin, std::string_view unreachable_url) {
    // Checked before the origin, so that a failed load is told apart from a foreign document.
    if (!unreachable_url.empty() || url.starts_with("chrome-error:")) return FrameDocument::error_page;
    const auto origin = acl::parse_origin(security_origin);
    if (!origin) return FrameDocument::other;
    std::string scheme(player.scheme);
    std::string host(player.host);
    // Takes unsigned char because std::tolower is undefined for negative values other than EOF.
    const auto lower = [](unsigned char c) { return static_cast<char>(std::tolower(c)); };
    std::ranges::transform(scheme, scheme.begin(), lower);
    std::ranges::transform(host, host.begin(), lower);
    return *origin == acl::Origin{scheme, host, player.port} ? FrameDocument::player : FrameDocument::other;
}

std::string_view end_reason_text(EndReason reason) {
    switch (reason) {
        case EndReason::crashed:
            // Shares the general text after the switch, which also serves a value outside the
            // enumeration.
            break;
        case EndReason::out_of_memory:
            return "exceeded its memory limit";
        case EndReason::ended_by_shell:
            return "ended by the shell";
    }
    return "crashed or was killed";
}

std::string not_loaded_reason(Millis waited) {
    return "not loaded within " + seconds_text(waited);
}

std::string content_ended_line(std::string_view reason) {
    return "web content process ended (" + std::string(reason) + "); showing the start page again\n";
}

std::string content_ended_line(EndReason reason) {
    return content_ended_line(end_reason_text(reason));
}

std::string unresponsive_line() {
    return "web content process has not answered for " + seconds_text(kUnresponsiveLimit) + "; ending it\n";
}

// A zero delay leaves out the "in ..." part. With a delay of 5000 ms and attempt 2 the line ends
// in "showing the start page again in 5 s (attempt 2)".
std::string player_missing_line(std::string_view why, unsigned attempt, Millis delay) {
    std::string line = "player not on screen (" + std::string(why) + "); showing the start page again";
    if (delay > Millis{0}) line += " in " + seconds_text(delay);
    return line + " (attempt " + std::to_string(attempt) + ")\n";
}

std::string player_back_line(unsigned failed_attempts) {
    return "player loaded after " + std::to_string(failed_attempts) + " failed attempt" +
           (failed_attempts == 1 ? "" : "s") + "\n";
}

std::string escalation_text(std::size_t deaths) {
    // The cast cuts down to whole minutes, so a window of 90 seconds would read as 1. Unlike the
    // log lines above, this text has no newline at its end.
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(kContentDeathWindow).count();
    return "the web content process ended " + std::to_string(deaths) + " times within " +
           std::to_string(minutes) + " minutes; ending the shell so that it starts afresh";
}

}  // namespace glow::recovery
