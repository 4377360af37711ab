/*
 * Turns reports of ended content processes, failed player loads and committed documents into
 * decisions and message texts. The death ledger and the player backoff each carry their own small
 * state between calls; the rest are plain functions of their arguments. Time and jitter come from
 * the caller, so the same inputs give the same results.
 */
#include "core/recovery_policy.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

#include "core/acl.hpp"

namespace glow::recovery {
namespace {

std::string seconds_text(Duration duration) {
    // Rounds to the nearest tenth: 5250 ms becomes 53 tenths, "5.3 s", while 5000 ms becomes "5
    // s".
    const auto tenths = (duration.count() + 50) / 100;
    std::string text = std::to_string(tenths / 10);
    if (tenths % 10 != 0) {
        text += '.';
        text += static_cast<char>('0' + tenths % 10);
    }
    text += " s";
    return text;
}

}  // namespace

// Expects times that do not run backwards, because the front is taken as the oldest death. One
// exactly kDeathWindow old no longer counts.
DeathLedger::Verdict DeathLedger::record(Clock::time_point now) {
    while (!deaths_.empty() && now - deaths_.front() >= kDeathWindow) deaths_.pop_front();
    Verdict verdict;
    // Compared with the last counted death, not the last report, so repeats cannot extend the
    // span: after a death at 0 s, a report at 2 s is ignored and one at 4 s counts. A repeat never
    // escalates.
    if (!deaths_.empty() && now - deaths_.back() < kSameDeath) {
        verdict.recent = deaths_.size();
        return verdict;
    }
    deaths_.push_back(now);
    verdict.counted = true;
    verdict.recent = deaths_.size();
    verdict.escalate = deaths_.size() > kDeathLimit;
    return verdict;
}

Duration backoff_step(unsigned attempt) {
    static constexpr std::array<int, 5> kSeconds{5, 10, 20, 40, 60};
    // Attempts past the table stay on its last entry, so attempt 7 waits 60 s.
    return std::chrono::seconds(kSeconds[std::min<std::size_t>(attempt, kSeconds.size() - 1)]);
}

Duration PlayerBackoff::next_delay(double jitter) {
    const auto step = backoff_step(attempt_);
    // The cap keeps the counter from wrapping to 0, which would bring back the 5 s step.
    if (attempt_ < 1000) ++attempt_;
    // std::clamp would let NaN through, so non-finite jitter counts as none.
    const double bounded = std::clamp(std::isfinite(jitter) ? jitter : 0.0, -1.0, 1.0);
    // At the 20 s step, jitter -0.5 gives -1000 ms, a wait of 19 s.
    const auto spread =
        static_cast<Duration::rep>(std::lround(static_cast<double>(step.count()) * 0.1 * bounded));
    return step + Duration(spread);
}

FrameDocument classify_frame_document(const config::PlayerAddress& player, std::string_view url,
                                      std::string_view security_origin, std::string_view unreachable_url) {
    // Checked before the origin, so an error page is reported as such whatever origin it carries.
    if (!unreachable_url.empty() || url.starts_with("chrome-error:")) return FrameDocument::error_page;
    const auto origin = acl::parse_origin(security_origin);
    if (!origin) return FrameDocument::other;
    std::string scheme(player.scheme);
    std::string host(player.host);
    // Lowers copies of the configured scheme and host, so capitals in the setting do not matter;
    // the parsed origin is compared as it is.
    std::ranges::transform(scheme, scheme.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::ranges::transform(host, host.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return *origin == acl::Origin{scheme, host, player.port} ? FrameDocument::player : FrameDocument::other;
}

std::string content_ended_line(std::string_view reason) {
    return "The web content process ended (" + std::string(reason) + "); showing the start page again\n";
}

std::string content_hung_line(Duration silent) {
    return "The web content process has not answered for " + seconds_text(silent) +
           "; ending it and showing the start page again\n";
}

std::string player_missing_line(std::string_view why, Duration delay) {
    return "The player is not on screen (" + std::string(why) + "); showing the start page again in " +
           seconds_text(delay) + "\n";
}

std::string escalation_text(std::size_t deaths) {
    // Unlike the lines above, this text ends without a line feed.
    return "the web content process ended " + std::to_string(deaths) + " times within " +
           std::to_string(std::chrono::duration_cast<std::chrono::minutes>(kDeathWindow).count()) +
           " minutes; ending the shell so that a fresh one starts";
}

}  // namespace glow::recovery
