/*
 * Checks a store that keeps an answer under a token for one holder and hands it over once, within
 * a limited time. Time goes in as an argument, so the tests reach exact instants without sleeping.
 * A table tries single collections, and two further tests follow expiry with the byte count and
 * several answers waiting together.
 */
#include "core/answer_tokens.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace glow {
namespace {

using namespace std::chrono_literals;
using TimePoint = AnswerTokens::TimePoint;

constexpr std::uintptr_t kView = 1;
constexpr std::uintptr_t kOtherView = 2;
const TimePoint kStart{};
// The table relies on these 32 characters: substr(0, 31) drops just the last one, leaving a true
// prefix.
const std::string kToken = "6f1c0a9e3b2d4c58a7e9f0b1c2d3e4f5";
const std::string kAnswer = "\"data:image/png;base64,iVBORw0KGgo=\"";

// One collection attempt after an answer was kept under kToken for kView at kStart.
struct Attempt {
    const char* what;
    std::string token;
    std::uintptr_t holder;
    std::chrono::milliseconds after;
    bool collected_first;  // the right holder collected it once before this attempt
    std::string expected;  // the answer, or the failure text
    bool delivered;
    std::size_t left_waiting;
};

TEST(AnswerTokens, CollectionsByTokenHolderAndTime) {
    const std::string unknown(AnswerTokens::kUnknownText);
    const std::string expired(AnswerTokens::kExpiredText);
    // A wrong token and a wrong holder get the same text, and both leave the answer waiting. The
    // lifetime excludes its end: kLifetime - 1ms still delivers, kLifetime itself is expired, and
    // that late attempt also removes the answer, hence 0 left.
    const std::vector<Attempt> attempts = {
        {"the right token, in time", kToken, kView, 0ms, false, kAnswer, true, 0},
        {"just before the time is up", kToken, kView, AnswerTokens::kLifetime - 1ms, false, kAnswer, true, 0},
        {"a token never issued", "00000000000000000000000000000000", kView, 0ms, false, unknown, false, 1},
        {"the token less its last digit", kToken.substr(0, 31), kView, 0ms, false, unknown, false, 1},
        {"the token with one more digit", kToken + "0", kView, 0ms, false, unknown, false, 1},
        {"an empty token", "", kView, 0ms, false, unknown, false, 1},
        {"the right token from another web view", kToken, kOtherView, 0ms, false, unknown, false, 1},
        {"the token used a second time", kToken, kView, 0ms, true, unknown, false, 0},
        {"the time up to the tick", kToken, kView, AnswerTokens::kLifetime, false, expired, false, 0},
        {"long after", kToken, kView, 1h, false, expired, false, 0},
    };
    for (const auto& attempt : attempts) {
        // A new store for each row, because an attempt can remove the answer and would otherwise
        // decide the next row.
        AnswerTokens tokens;
        ASSERT_TRUE(tokens.keep(kToken, kView, std::string(kAnswer), kStart));
        if (attempt.collected_first) {
            ASSERT_TRUE(tokens.take(kToken, kView, kStart));
        }
        const auto got = tokens.take(attempt.token, attempt.holder, kStart + attempt.after);
        EXPECT_EQ(got.ok(), attempt.delivered) << attempt.what;
        EXPECT_EQ(got.ok() ? got.value() : got.error_text(), attempt.expected) << attempt.what;
        EXPECT_EQ(tokens.waiting(), attempt.left_waiting) << attempt.what;
        EXPECT_EQ(tokens.bytes_held(), attempt.left_waiting * kAnswer.size()) << attempt.what;
    }
}

TEST(AnswerTokens, AnswersNobodyCollectsAreDroppedWhenTheirTimeIsUp) {
    AnswerTokens tokens;
    // The sizes differ so that the byte total tells which answer is left: 1500 with both, 500 once
    // "a" has gone.
    ASSERT_TRUE(tokens.keep("a", kView, std::string(1000, 'a'), kStart));
    ASSERT_TRUE(tokens.keep("b", kOtherView, std::string(500, 'b'), kStart + 3s));
    std::string another = "another";
    // The argument is given with std::move, so it survives only if keep moves from it after
    // accepting the token.
    EXPECT_FALSE(tokens.keep("a", kOtherView, std::move(another), kStart + 4s))
        << "a token in use is never replaced";
    EXPECT_EQ(another, "another")
        << "a refused answer stays with the caller";  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(tokens.bytes_held(), 1500U);

    // The result is the next instant at which something expires: nothing is due at 1 s, so it is
    // the end of "a". Dropping "a" then gives the end of "b", 3 s later, and an empty store gives
    // nullopt.
    EXPECT_EQ(tokens.drop_expired(kStart + 1s), kStart + AnswerTokens::kLifetime);
    EXPECT_EQ(tokens.waiting(), 2U);
    EXPECT_EQ(tokens.drop_expired(kStart + AnswerTokens::kLifetime), kStart + 3s + AnswerTokens::kLifetime);
    EXPECT_EQ(tokens.waiting(), 1U);
    EXPECT_EQ(tokens.bytes_held(), 500U);
    EXPECT_EQ(tokens.take("a", kView, kStart + AnswerTokens::kLifetime).error_text(),
              AnswerTokens::kUnknownText)
        << "a dropped answer is gone, not merely late";
    EXPECT_EQ(tokens.drop_expired(kStart + 1h), std::nullopt);
    EXPECT_EQ(tokens.waiting(), 0U);
    EXPECT_EQ(tokens.bytes_held(), 0U);
}

// A letter and a number (appended, not prefixed: GCC 12 at -O3 misreads the prefixing copy).
std::string numbered(const char* letter, int i) {
    std::string text = letter;
    text += std::to_string(i);
    return text;
}

TEST(AnswerTokens, EachTokenHandsOverItsOwnAnswer) {
    AnswerTokens tokens;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(tokens.keep(numbered("t", i), kView, numbered("v", i), kStart));
    }
    // Neither the order of keeping nor its reverse, so handing over the oldest or newest answer
    // would fail at once.
    for (int i : {2, 0, 3, 1})
        EXPECT_EQ(tokens.take(numbered("t", i), kView, kStart).value(), numbered("v", i));
    EXPECT_EQ(tokens.waiting(), 0U);
    EXPECT_EQ(tokens.bytes_held(), 0U);
}

}  // namespace
}  // namespace glow
