/*
 * Pins down how an answer becomes the parameters of the evaluation that settles a page's call, and
 * how the browser's reply to that evaluation is read. The first suite parses twice: first the
 * parameters object, then the last argument cut out of its expression, which must give back the
 * answer's JSON text. The second suite hands replies to unsettled_reason(), which gives nothing
 * when the expression ran to its end and otherwise a short text.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "shell/devtools/page_driver.hpp"

namespace glow::devtools {
namespace {

using namespace std::string_literals;

struct SettleCase {
    const char* name;
    Answer answer;
    std::string value_text;  // the string the page's settle function receives, as it receives it
};

class Settling : public testing::TestWithParam<SettleCase> {};

// The typeof test makes the expression give false, instead of throwing, in a page without the
// settle function. The text must match what settle_params() writes character for character.
constexpr std::string_view kPrefix =
    "typeof window.__glowmere_settle === 'function' && window.__glowmere_settle(";

// The answer's JSON text reaches the page as one string literal argument, whatever it holds: the
// expression is the fixed call around exactly one JSON string, which script reads as the same
// string (a JSON string is a string literal of script).
TEST_P(Settling, CarriesTheAnswerAsOneStringLiteral) {
    const auto& c = GetParam();
    // 7 comes back as contextId, while 31 becomes the first argument inside the expression.
    const auto params = nlohmann::json::parse(settle_params(7, 31, c.answer));
    EXPECT_EQ(params["contextId"], 7);
    EXPECT_EQ(params["awaitPromise"], false);
    EXPECT_EQ(params["returnByValue"], true);
    // The three fields above and the expression: a parameter added to settle_params() fails here
    // until it gets its own check.
    EXPECT_EQ(params.size(), 4U);

    const auto expression = params["expression"].get<std::string>();
    const std::string head = std::string(kPrefix) + "31, " + (c.answer.ok ? "true" : "false") + ", ";
    ASSERT_EQ(expression.substr(0, head.size()), head);
    ASSERT_EQ(expression.back(), ')');
    // Drops the head in front and the closing parenthesis at the end. For the "failure" case this
    // leaves "\"Command x not found\"", whose parsed value still has its own pair of quotes.
    const std::string literal = expression.substr(head.size(), expression.size() - head.size() - 1);
    // With exceptions switched off, bad JSON gives a discarded value, which is not a string. A
    // literal that ended early would leave text behind it, fail to parse and be printed by the
    // assertion.
    const auto value = nlohmann::json::parse(literal, nullptr, false);
    ASSERT_TRUE(value.is_string()) << literal;
    EXPECT_EQ(value.get<std::string>(), c.value_text);
}

// The expected values are JSON text, so string answers keep their quotes. One case holds a quote
// and a parenthesis that would end the call if they were not escaped. In the last, the byte ff is
// not valid UTF-8 and arrives as the replacement character, ef bf bd.
INSTANTIATE_TEST_SUITE_P(
    Answers, Settling,
    testing::Values(SettleCase{"data_url", success_answer(R"("data:image/png;base64,iVBORw0K")"),
                               R"("data:image/png;base64,iVBORw0K")"},
                    SettleCase{"object", success_answer(R"({"ssid":"a\"b","list":[1,2]})"),
                               R"({"ssid":"a\"b","list":[1,2]})"},
                    SettleCase{"failure", failure_answer("Command x not found"), R"("Command x not found")"},
                    SettleCase{"closing_the_call_in_the_text", success_answer(R"("\"), alert(1), (\"")"),
                               R"("\"), alert(1), (\"")"},
                    SettleCase{"controls_and_separators",
                               success_answer("\"\\n\x01\xe2\x80\xa8\xe2\x80\xa9</script>\""),
                               "\"\\n\x01\xe2\x80\xa8\xe2\x80\xa9</script>\""},
                    SettleCase{"broken_utf8_replaced", Answer{true, "\"a\xff\""}, "\"a\xef\xbf\xbd\""}),
    [](const testing::TestParamInfo<SettleCase>& case_info) { return std::string(case_info.param.name); });

struct ReplyCase {
    const char* name;
    Result<nlohmann::json> reply;
    std::optional<std::string> reason;  // nullopt: the expression ran to its end
};

class SettleReplies : public testing::TestWithParam<ReplyCase> {};

// The browser's reply to the settling evaluation decides whether the call still waits, and the
// reason it then ends with.
TEST_P(SettleReplies, NameWhatKeptTheCallWaiting) {
    const auto& c = GetParam();
    EXPECT_EQ(unsettled_reason(c.reply), c.reason);
}

// A result of false still counts as run to its end. For an exception the reason is the description
// up to its first line break, so the stack is cut off; without a description it is the text field,
// and without either a fixed sentence.
INSTANTIATE_TEST_SUITE_P(
    Replies, SettleReplies,
    testing::Values(
        ReplyCase{"settled", nlohmann::json::parse(R"({"result":{"type":"boolean","value":true}})"),
                  std::nullopt},
        ReplyCase{"no_call_waiting", nlohmann::json::parse(R"({"result":{"type":"boolean","value":false}})"),
                  std::nullopt},
        ReplyCase{"refused_by_the_browser",
                  make_error("Runtime.evaluate: Cannot find context with specified id"),
                  "Runtime.evaluate: Cannot find context with specified id"},
        ReplyCase{"exception_summary_without_stack",
                  nlohmann::json::parse(R"({"result":{"type":"object","subtype":"error"},
                      "exceptionDetails":{"exceptionId":1,"text":"Uncaught","lineNumber":0,"columnNumber":0,
                      "exception":{"type":"object","subtype":"error","className":"RangeError",
                      "description":"RangeError: Invalid string length\n    at <anonymous>:1:1"}}})"),
                  "RangeError: Invalid string length"},
        ReplyCase{"exception_without_description",
                  nlohmann::json::parse(R"({"result":{"type":"string","value":"x"},
                      "exceptionDetails":{"exceptionId":2,"text":"Uncaught","exception":{"type":"string","value":"x"}}})"),
                  "Uncaught"},
        ReplyCase{
            "exception_without_any_text",
            nlohmann::json::parse(R"({"result":{"type":"undefined"},"exceptionDetails":{"exceptionId":3}})"),
            "the page's script failed"}),
    [](const testing::TestParamInfo<ReplyCase>& case_info) { return std::string(case_info.param.name); });

}  // namespace
}  // namespace glow::devtools
