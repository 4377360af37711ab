#include "core/content_recovery.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iterator>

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

Millis PlayerWatch::shown() {
    ++generation_;
    loaded_ = false;
    return kPlayerLoadAllowance;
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
    if (generation != generation_ || loaded_) return Step::nothing;
    ++failures_;
    return Step::player_away;
}

void PlayerWatch::attempt_failed() {
    ++generation_;
    loaded_ = false;
    ++failures_;
}

namespace {

double clamped_draw(double draw) {
    return std::isnan(draw) ? 0.5 : std::clamp(draw, 0.0, 1.0);
}

Millis scaled(Millis duration, double factor) {
    return Millis{static_cast<Millis::rep>(std::llround(static_cast<double>(duration.count()) * factor))};
}

}  // namespace

Millis check_wait(unsigned failed_checks, double draw) {
    constexpr auto steps = std::size(kCheckSteps);
    const Millis step = kCheckSteps[std::min<std::size_t>(failed_checks, steps - 1)];
    return scaled(step, 1.0 + kCheckJitter * (2.0 * clamped_draw(draw) - 1.0));
}

Millis return_spread(double draw) {
    // A draw of exactly 1 would reach the bound itself.
    return std::min(scaled(kReturnSpread, clamped_draw(draw)), kReturnSpread - Millis{1});
}

bool check_answered(int http_status) {
    return http_status >= 100 && http_status < 400;
}

bool is_error_status(int http_status) {
    return http_status >= 400;
}

Millis ReturnWatch::away(Millis now, double draw) {
    if (!away_) since_ = now;
    away_ = true;
    failed_checks_ = 0;
    return check_wait(0, draw);
}

ReturnWatch::Next ReturnWatch::checked(bool answered, Millis now, double draw) {
    if (!away_) return {};
    if (answered) {
        away_ = false;
        return {true, return_spread(draw)};
    }
    ++failed_checks_;
    if (now - since_ >= kAwayRetry) {
        away_ = false;
        return {true, Millis{0}};
    }
    return {false, check_wait(failed_checks_, draw)};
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

bool is_player_url(const acl::Origin& player, std::string_view url) {
    const auto sep = url.find("://");
    if (sep == std::string_view::npos) return false;
    const auto end = url.find_first_of("/?#", sep + 3);
    const auto origin = acl::parse_origin(url.substr(0, end));
    return origin && *origin == player;
}

bool is_root_url(std::string_view url) {
    const auto sep = url.find("://");
    if (sep == std::string_view::npos) return false;
    const auto path = url.find_first_of("/?#", sep + 3);
    if (path == std::string_view::npos) return true;
    const std::string_view rest = url.substr(path);
    return rest == "/" || rest.empty();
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

std::string error_status_reason(int http_status) {
    return "the player address answered " + std::to_string(http_status);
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

std::string unresponsive_line(Millis limit) {
    return "web content process has not answered for " + seconds_text(limit) + "; ending it\n";
}

std::string player_missing_line(std::string_view why, unsigned attempt) {
    return "player not on screen (" + std::string(why) +
           "); showing the start page without it until the player address answers (attempt " +
           std::to_string(attempt) + ")\n";
}

std::string player_address_back_line(Millis delay) {
    return "the player address answers again; loading the player in " + seconds_text(delay) + "\n";
}

std::string away_retry_line() {
    return "the player address has not answered for " + seconds_text(kAwayRetry) +
           "; loading the player all the same\n";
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
