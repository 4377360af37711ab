/*
 * Checks the quoting of text as a JSON string, both as a new string and appended to an existing
 * one. Both tests run over the same table of texts and exact expected bytes, and the first also
 * compares the result with nlohmann's writer.
 */
#include "core/json_string.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace glow {
namespace {

using namespace std::string_literals;

struct QuoteCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    std::string text;
    std::string expected;  // the JSON string, quotes included (U+FFFD where the text breaks)
};

class Quoting : public testing::TestWithParam<QuoteCase> {};

// The bytes are the JSON writer's own (what every answer had before), so nothing a page receives
// changes with the faster way.
TEST_P(Quoting, WritesWhatTheJsonWriterWrites) {
    const auto& c = GetParam();
    EXPECT_EQ(json_string(c.text), c.expected);
    // The false keeps non-ASCII characters as they are, and replace puts U+FFFD where the default
    // handler would throw.
    EXPECT_EQ(json_string(c.text),
              nlohmann::json(c.text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

TEST_P(Quoting, AppendsAfterWhatIsThere) {
    // Starts with some text so that an append which clears or overwrites the string fails.
    std::string out = "x:";
    append_json_string(out, GetParam().text);
    EXPECT_EQ(out, "x:" + GetParam().expected);
}

// The broken texts fix how many U+FFFD appear. A character cut short counts once: \xe2\x82 gives
// one. Bytes that cannot begin or continue a character count singly: \xc0\xaf gives two, and
// \xed\xa0\x80 three.
INSTANTIATE_TEST_SUITE_P(
    Texts, Quoting,
    testing::Values(
        QuoteCase{"empty", "", R"("")"},
        QuoteCase{"data_url", "data:image/png;base64,iVBORw0K+/=", R"("data:image/png;base64,iVBORw0K+/=")"},
        QuoteCase{"quote_and_backslash", R"(a"b\c)", R"("a\"b\\c")"},
        QuoteCase{"a_json_text_quoted_again", R"({"k":"v\"w"})", R"("{\"k\":\"v\\\"w\"}")"},
        QuoteCase{"named_controls", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
        QuoteCase{"other_controls_in_hex", "\x01\x1f"s + '\0', R"("\u0001\u001f\u0000")"},
        QuoteCase{"delete_as_it_is", "\x7f", "\"\x7f\""},
        QuoteCase{"two_three_four_bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
                  "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
        QuoteCase{"line_separators_as_they_are", "\xe2\x80\xa8\xe2\x80\xa9", "\"\xe2\x80\xa8\xe2\x80\xa9\""},
        QuoteCase{"escape_at_both_ends", "\"middle\"", R"("\"middle\"")"},
        QuoteCase{"lone_continuation_byte", "a\x80z", "\"a\xef\xbf\xbdz\""},
        QuoteCase{"cut_inside_a_character", "a\xe2\x82", "\"a\xef\xbf\xbd\""},
        QuoteCase{"overlong_form", "\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
        QuoteCase{"surrogate_half", "\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
        QuoteCase{"beyond_the_last_code_point", "\xf4\x90\x80\x80",
                  "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
        QuoteCase{"broken_text_with_escapes", "\"\xff\n", "\"\\\"\xef\xbf\xbd\\n\""}),
    [](const testing::TestParamInfo<QuoteCase>& case_info) { return std::string(case_info.param.name); });

}  // namespace
}  // namespace glow
