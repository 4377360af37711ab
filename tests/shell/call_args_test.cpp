/*
 * Checks how the arguments of connect_to_wifi are decoded and how a failure text becomes a JSON
 * answer. Each case pairs a payload with the complete error text, or with an empty one for
 * success, and a single parameterized test runs them all.
 */
#include "core/call_args.hpp"

#include <gtest/gtest.h>

namespace glow::call_args {
namespace {

// Shared by all payloads that offer no ssid key: an empty object, no text, null, an array and even
// malformed JSON, which gets no parse error of its own.
constexpr std::string_view kMissingSsid =
    "invalid args `ssid` for command `connect_to_wifi`: command connect_to_wifi missing required key ssid";
constexpr std::string_view kMissingPassword =
    "invalid args `password` for command `connect_to_wifi`: command connect_to_wifi missing required key "
    "password";

struct Case {
    Payload payload;
    // A view, so it has to refer to text that outlives the test registration; the literals and
    // constants used here do.
    std::string_view expected_error;  // empty: decodes
};

class ConnectToWifiArgs : public testing::TestWithParam<Case> {};

TEST_P(ConnectToWifiArgs, DecodeSsidThenPassword) {
    const auto& [payload, expected_error] = GetParam();
    const auto decoded = connect_to_wifi(payload);
    // Successful cases share these two expected values, so a new one must carry the same ssid and
    // password. The quotes and the ü show that escapes are resolved and UTF-8 is kept.
    if (expected_error.empty()) {
        ASSERT_TRUE(decoded.ok()) << decoded.error_text();
        EXPECT_EQ(decoded->ssid, "Lobby \"5G\" ü");
        EXPECT_EQ(decoded->password, "p@ss word");
    } else {
        ASSERT_FALSE(decoded.ok()) << payload.data;
        EXPECT_EQ(decoded.error_text(), expected_error) << payload.data;
    }
}

// The kind is just a label set here; nothing is parsed, so the text may be malformed.
Payload json(std::string text) {
    return Payload{Payload::Kind::json, std::move(text)};
}

// A wrong type is reported with its value for numbers and booleans, such as "a number (5)", but by
// kind alone for null, arrays and objects. The last case holds valid JSON text and still fails,
// because the payload's kind decides and not its content.
INSTANTIATE_TEST_SUITE_P(
    Payloads, ConnectToWifiArgs,
    testing::Values(
        Case{json(R"({"ssid":"Lobby \"5G\" ü","password":"p@ss word"})"), ""},
        Case{json(R"({"password":"p@ss word","extra":[1],"ssid":"Lobby \"5G\" ü"})"),
             ""},                                                      // unknown keys ignored
        Case{json("{}"), kMissingSsid}, Case{json(""), kMissingSsid},  // no arguments at all
        Case{json("null"), kMissingSsid}, Case{json("[\"a\",\"b\"]"), kMissingSsid},
        Case{json("{not json"), kMissingSsid},
        Case{json(R"({"SSID":"x","password":"y"})"), kMissingSsid},  // keys are exact
        Case{json(R"({"ssid":"x"})"), kMissingPassword},
        Case{json(R"({"ssid":5})"),  // password is not looked at once ssid fails
             "invalid args `ssid` for command `connect_to_wifi`: invalid type: a number (5), expected a "
             "string"},
        Case{json(R"({"ssid":"x","password":null})"),
             "invalid args `password` for command `connect_to_wifi`: invalid type: null, expected a string"},
        Case{json(R"({"ssid":true,"password":"y"})"),
             "invalid args `ssid` for command `connect_to_wifi`: invalid type: a boolean (true), expected a "
             "string"},
        Case{json(R"({"ssid":["x"],"password":"y"})"),
             "invalid args `ssid` for command `connect_to_wifi`: invalid type: an array, expected a string"},
        Case{json(R"({"ssid":"x","password":{"a":1}})"),
             "invalid args `password` for command `connect_to_wifi`: invalid type: an object, expected a "
             "string"},
        Case{json(R"({"ssid":1.5})"),
             "invalid args `ssid` for command `connect_to_wifi`: invalid type: a number (1.5), expected a "
             "string"},
        Case{Payload{Payload::Kind::bytes, R"({"ssid":"x","password":"y"})"},
             "invalid args `ssid` for command `connect_to_wifi`: command connect_to_wifi expected a value "
             "for key "
             "ssid but the IPC call used a bytes payload"}));

TEST(FailureAnswer, CarriesTheTextAsAJsonString) {
    // The input has a real line break; the raw literal below expects a backslash followed by n.
    const auto answer = failure_answer("Command \"x\"\n not found");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, R"("Command \"x\"\n not found")");
    // Broken UTF-8 (raw tool output) still gives valid JSON.
    EXPECT_EQ(failure_answer("bad \xff byte").json, "\"bad \xEF\xBF\xBD byte\"");
}

}  // namespace
}  // namespace glow::call_args
