#include "core/content_recovery.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace glow::recovery {
namespace {

std::string seconds_text(Millis duration) {
    const auto tenths = (duration.count() + 50) / 100;
    std::string text = std::to_string(tenths / 10);
    if (tenths % 10 != 0) text += "." + std::to_string(tenths % 10);
    return text + " s";
}

}  // namespace

Millis player_wait(unsigned failed_attempts, double draw) {
    if (failed_attempts == 0) return kPlayerLoadAllowance;
    constexpr auto steps = std::size(kRetrySteps);
    const Millis step = kRetrySteps[std::min<std::size_t>(failed_attempts - 1, steps - 1)];
    const double clamped = std::clamp(draw, 0.0, 1.0);
    const double factor = 1.0 + kRetryJitter * (2.0 * clamped - 1.0);
    return Millis{static_cast<Millis::rep>(std::llround(static_cast<double>(step.count()) * factor))};
}

Millis PlayerWatch::shown(double draw) {
    ++generation_;
    loaded_ = false;
    return player_wait(failures_, draw);
}

bool PlayerWatch::player_loaded() {
    if (loaded_) return false;
    const bool after_failures = failures_ > 0;
    loaded_ = true;
    failures_ = 0;
    return after_failures;
}

PlayerWatch::Step PlayerWatch::wait_over(unsigned generation) {
    if (generation != generation_ || loaded_) return Step::nothing;
    ++failures_;
    return Step::show_start_page;
}

Millis PlayerWatch::error_page(double draw) {
    ++generation_;
    loaded_ = false;
    ++failures_;
    return player_wait(failures_, draw);
}

PlayerWatch::Step PlayerWatch::retry_due(unsigned generation) const {
    if (generation != generation_ || loaded_) return Step::nothing;
    return Step::show_start_page;
}

bool DeathCount::died(Millis now) {
    deaths_.push_back(now);
    while (!deaths_.empty() && now - deaths_.front() >= kContentDeathWindow) deaths_.pop_front();
    return deaths_.size() > kMaxContentDeaths;
}

std::string content_ended_line(EndReason reason) {
    const char* why = "crashed or was killed";
    switch (reason) {
        case EndReason::crashed:
            break;
        case EndReason::out_of_memory:
            why = "exceeded its memory limit";
            break;
        case EndReason::ended_by_shell:
            why = "ended by the shell";
            break;
    }
    return std::string("web content process ended (") + why + "); showing the start page again\n";
}

std::string unresponsive_line() {
    return "web content process has not answered for " + seconds_text(kUnresponsiveLimit) + "; ending it\n";
}

std::string player_missing_line(Millis waited, unsigned attempt) {
    return "player not loaded within " + seconds_text(waited) + "; showing the start page again (attempt " +
           std::to_string(attempt) + ")\n";
}

std::string error_page_line(Millis delay) {
    return "the page ended on an error page; showing the start page again in " + seconds_text(delay) + "\n";
}

std::string player_back_line(unsigned failed_attempts) {
    return "player loaded after " + std::to_string(failed_attempts) + " failed attempt" +
           (failed_attempts == 1 ? "" : "s") + "\n";
}

std::string escalation_text(std::size_t deaths) {
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(kContentDeathWindow).count();
    return "the web content process ended " + std::to_string(deaths) + " times within " +
           std::to_string(minutes) + " minutes; ending the shell so that it starts afresh";
}

}  // namespace glow::recovery
