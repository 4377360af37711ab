/*
 * Holds answers by token until they are taken or their time runs out. The byte total changes
 * together with the map on each insertion and removal. No timer runs here: expired entries stay
 * until take() or drop_expired() meets them.
 */
#include "core/answer_tokens.hpp"

#include <algorithm>
#include <utility>

namespace glow {

bool AnswerTokens::keep(std::string token, std::uintptr_t holder, std::string&& answer, TimePoint now) {
    if (kept_.contains(token)) return false;
    // The size must be read before the move below.
    bytes_ += answer.size();
    kept_.emplace(std::move(token), Kept{holder, std::move(answer), now + kLifetime});
    return true;
}

Result<std::string> AnswerTokens::take(std::string_view token, std::uintptr_t holder, TimePoint now) {
    const auto found = kept_.find(std::string(token));
    if (found == kept_.end() || found->second.holder != holder) return make_error(std::string(kUnknownText));
    std::string answer = std::move(found->second.answer);
    // An answer counts as expired at the exact moment of its limit, and it is erased either way.
    const bool expired = now >= found->second.expires;
    bytes_ -= answer.size();
    kept_.erase(found);
    if (expired) return make_error(std::string(kExpiredText));
    return answer;
}

std::optional<AnswerTokens::TimePoint> AnswerTokens::drop_expired(TimePoint now) {
    std::optional<TimePoint> next;
    for (auto it = kept_.begin(); it != kept_.end();) {
        if (now >= it->second.expires) {
            bytes_ -= it->second.answer.size();
            it = kept_.erase(it);
            continue;
        }
        next = next ? std::min(*next, it->second.expires) : it->second.expires;
        ++it;
    }
    return next;
}

}  // namespace glow
