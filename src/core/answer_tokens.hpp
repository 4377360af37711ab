#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/result.hpp"

// Large answers waiting for the page to collect them. An engine whose transport carries a long
// answer in many small pieces hands the page a one-time token instead, and the page collects the
// answer by that token over a channel that carries it in one message. That channel does not tell
// who is asking, so the token is the only key: it is random (made by the caller from a secure
// source), works once and only for the holder (the web view) it was issued to, and runs out soon;
// an answer nobody collects is dropped. Pure: the engine passes in the time and the token.
namespace glow {

class AnswerTokens {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // How long an answer waits for its collection, from the moment it is kept. The page asks for it
    // as soon as the token arrives; the margin is for a page whose main thread is busy.
    static constexpr std::chrono::milliseconds kLifetime{10'000};

    static constexpr std::string_view kUnknownText = "the answer cannot be collected: its token is not known";
    static constexpr std::string_view kExpiredText =
        "the answer cannot be collected: it waited too long and was dropped";

    // Keeps the answer under `token` for `holder` until `now` + kLifetime. A token already in use is
    // refused (false, the answer left with the caller); random tokens of 128 bits never meet one.
    bool keep(std::string token, std::uintptr_t holder, std::string&& answer, TimePoint now);

    // The answer kept under `token` for `holder`, handed over and forgotten. A token that is not
    // known, already collected or issued to another holder gets the unknown text (and leaves
    // another holder's answer where it is); one whose time is up gets the expired text.
    Result<std::string> take(std::string_view token, std::uintptr_t holder, TimePoint now);

    // Drops the answers whose time is up. Returns when the next of the others runs out, if any waits.
    std::optional<TimePoint> drop_expired(TimePoint now);

    [[nodiscard]] std::size_t waiting() const { return kept_.size(); }
    [[nodiscard]] std::size_t bytes_held() const { return bytes_; }

private:
    struct Kept {
        std::uintptr_t holder;
        std::string answer;
        TimePoint expires;
    };

    std::unordered_map<std::string, Kept> kept_;
    std::size_t bytes_ = 0;
};

}  // namespace glow
