/*
 * Checks the pure text and byte helpers against literal tables: lossy UTF-8 decoding, trimming,
 * line splitting, two parsers of command output, the WLAN profile builder, base64 and Adler-32.
 * Each test passes fixed bytes straight to a function and compares the whole result, so the tests
 * need no device and can run in any order. Inputs are written as raw byte escapes because the edge
 * cases turn on single bytes. The parser tests build on the decoding and trimming rules tested
 * first, with invalid bytes and Unicode spaces turning up inside device ids and network names.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base64.hpp"
#include "core/deflate.hpp"
#include "core/text.hpp"
#include "core/tool_output.hpp"
#include "core/wlan_profile.hpp"

namespace glow {
namespace {

// U+FFFD in UTF-8. Being a std::string, it lets the tables join it to literals with +.
const std::string fffd = "\xEF\xBF\xBD";

TEST(Utf8Decode, OneReplacementPerMaximalSubpart) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // Some literals are split because a hex escape takes every hex digit that follows: "\x80b"
    // would be one oversized escape, not 0x80 and then 'b'. The number of replacements is the
    // point of each row. In the last one F1 80 80, E1 80 and C2 are each a valid start cut short,
    // so six bytes give three replacements, while in E0 80 80 the second byte can't follow E0 and
    // each byte counts alone.
    const std::vector<Case> cases = {
        {"", ""},
        {"plain ASCII", "plain ASCII"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},  // é € 😀 stay
        {"a\x80"
         "b",
         "a" + fffd + "b"},                    // lone continuation byte
        {"\xC0\xAF", fffd + fffd},             // overlong lead: each byte alone
        {"\xE0\x80\x80", fffd + fffd + fffd},  // E0 needs A0..BF next
        {"\xED\xA0\x80", fffd + fffd + fffd},  // surrogate
        {"\xF0\x9F\x98", fffd},                // truncated 4-byte: one subpart
        {"\xF0\x9F\x98"
         "A",
         fffd + "A"},
        {"\xE2\x82"
         "x\xE2",
         fffd + "x" + fffd},                              // truncated in the middle and at the end
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
        {"\xFF\xFE", fffd + fffd},
        {"\xF1\x80\x80\xE1\x80\xC2", fffd + fffd + fffd},  // WHATWG example: three subparts
    };
    // PrintToString escapes unprintable bytes, so a failing row can be told from its neighbours in
    // the log.
    for (const auto& c : cases)
        EXPECT_EQ(text::decode_utf8_lossy(c.input), c.expected) << testing::PrintToString(c.input);
}

TEST(Trim, RemovesExactlyTheWhiteSpaceSet) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // Matching has to be by whole code point: U+200A (E2 80 8A) is trimmed and U+200B (E2 80 8B)
    // is kept, though only the last byte differs. White space between other characters stays, as
    // "a b" shows.
    const std::vector<Case> cases = {
        {" \t\n\v\f\r id \r", "id"},
        {"\xC2\x85\xC2\xA0"
         "x\xE1\x9A\x80",
         "x"},  // U+0085 U+00A0 U+1680
        {"\xE2\x80\x80\xE2\x80\x8A"
         "x\xE2\x80\xA8\xE2\x80\xA9",
         "x"},  // U+2000 U+200A U+2028 U+2029
        {"\xE2\x80\xAF\xE2\x81\x9F"
         "x\xE3\x80\x80",
         "x"},  // U+202F U+205F U+3000
        {"\xE2\x80\x8B"
         "x\xE2\x80\x8B",
         "\xE2\x80\x8B"
         "x\xE2\x80\x8B"},  // U+200B is not White_Space
        {"\xEF\xBB\xBF"
         "x",
         "\xEF\xBB\xBF"
         "x"},  // nor is U+FEFF
        {"\x1C"
         "x\x1F",
         "\x1C"
         "x\x1F"},  // nor the information separators
        {"a b", "a b"},
        {"   ", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(text::trim(c.input), c.expected) << testing::PrintToString(c.input);
}

TEST(SplitLines, LineFeedEndsALineAndTakesOneCarriageReturn) {
    using Lines = std::vector<std::string_view>;
    EXPECT_EQ(text::split_lines(""), Lines{});
    EXPECT_EQ(text::split_lines("a"), Lines{"a"});
    EXPECT_EQ(text::split_lines("a\n"), Lines{"a"});
    // A line feed ends a line and does not open another, so two of them after "a" give "a" and one
    // empty line. The extra parentheses keep the macro from splitting its arguments at the comma
    // inside the braces.
    EXPECT_EQ(text::split_lines("a\n\n"), (Lines{"a", ""}));
    // Just one carriage return goes with the line feed; the other remains part of the line.
    // Callers that meet "\r\r\n" have to trim the rest themselves.
    EXPECT_EQ(text::split_lines("a\r\r\nb\r\n"), (Lines{"a\r", "b"}));
    EXPECT_EQ(text::split_lines("a\rb\n"), Lines{"a\rb"});
    EXPECT_EQ(text::split_lines("\n"), Lines{""});
}

TEST(DeviceId, SecondLineTrimmed) {
    struct Case {
        std::string output;
        std::string expected;
    };
    // The first line is dropped whatever it holds, even when empty, and lines after the second are
    // ignored. A missing or blank second line gives an empty id, not an error. The first row has
    // the doubled carriage returns that splitting alone would leave behind.
    const std::vector<Case> cases = {
        {"UUID  \r\r\n4C4C4544-0042-3510-8052-B4C04F4B4B32  \r\r\n\r\r\n",
         "4C4C4544-0042-3510-8052-B4C04F4B4B32"},
        {"UUID\r\n", ""},
        {"UUID", ""},
        {"", ""},
        {"UUID\n  \r\r \r\n", ""},
        {"UUID\nab\xFF"
         "cd\n",
         "ab" + fffd + "cd"},
        {"UUID\n\xC2\xA0 in side \xE3\x80\x80\nthird", "in side"},
        {"\nsecond", "second"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(device_id_from_output(c.output), c.expected) << testing::PrintToString(c.output);
}

TEST(WifiListing, ParsesARealLookingListing) {
    const std::string listing =
        "\r\n"
        "Interface name : Wi-Fi \r\n"
        "There are 3 networks currently visible. \r\n"
        "\r\n"
        "SSID 1 : Home\r\n"
        "    Network type            : Infrastructure\r\n"
        "    Authentication          : WPA2-Personal\r\n"
        "    Encryption              : CCMP \r\n"
        "    BSSID 1                 : a0:b1:c2:d3:e4:f5\r\n"
        "         Signal             : 40%  \r\n"
        "         Radio type         : 802.11ac\r\n"
        "    BSSID 2                 : a0:b1:c2:d3:e4:f6\r\n"
        "         Signal             : 80%  \r\n"
        "    BSSID 3                 : a0:b1:c2:d3:e4:f7\r\n"
        "\t\t Signal             : 60%  \r\n"
        "\r\n"
        "SSID 2 : \r\n"
        "    Network type            : Infrastructure\r\n"
        "    Authentication          : WPA3-Personal\r\n"
        "    BSSID 1                 : 00:11:22:33:44:55\r\n"
        "         Signal             : 12%\r\n"
        "\r\n"
        "SSID 3 : Home\r\n"
        "    Authentication          : Open\r\n";
    // Fields are name, signal, authentication. The first network has signals 40%, 80% and 60% and
    // keeps 60%: the last one read wins, not the strongest. A nameless network still gets a
    // record, a repeated name is not merged, and the third record's signal is empty because
    // nothing carries over from the one before.
    const std::vector<WifiNetwork> expected = {
        {"Home", "60%", "WPA2-Personal"},
        {"", "12%", "WPA3-Personal"},
        {"Home", "", "Open"},
    };
    EXPECT_EQ(parse_wifi_listing(listing), expected);
}

TEST(WifiListing, LineRules) {
    struct Case {
        std::string name;
        std::string output;
        std::vector<WifiNetwork> expected;
    };
    // Labels match as case-sensitive prefixes once leading white space is skipped, which is why
    // "Signalling" counts as Signal and "BSSID" is no SSID. The value is everything after the
    // first colon, so "a:b:c" survives whole. A missing colon has two outcomes: an SSID line still
    // starts a record, with an empty name, but a Signal or Authentication line leaves the record
    // as it was.
    const std::vector<Case> cases = {
        {"empty", "", {}},
        {"no SSID line", "Interface name : Wi-Fi\nSignal : 50%\nAuthentication : Open\n", {}},
        {"colons in the name", "SSID 1 : a:b:c\n", {{"a:b:c", "", ""}}},
        {"no colon", "SSID 1 Home\n", {{"", "", ""}}},
        {"label without colon changes nothing", "SSID 1 : x\nSignal 50%\nAuthentication\n", {{"x", "", ""}}},
        {"lower case does not match", "ssid 1 : x\n", {}},
        {"longer word matches",
         "SSID 1 : x\nSignalling : strong\nAuthentications : y\n",
         {{"x", "strong", "y"}}},
        {"BSSID never starts a record", "BSSID 1 : 00:11\n", {}},
        {"short lines skipped", "SSI\nSSID\n", {{"", "", ""}}},
        {"value trimmed with Unicode spaces",
         "SSID 1 :\xC2\xA0"
         "Caf\xC3\xA9\xE3\x80\x80\n",
         {{"Caf\xC3\xA9", "", ""}}},
        {"invalid UTF-8 in a name",
         "SSID 1 : a\xFF"
         "b\n",
         {{"a" + fffd + "b", "", ""}}},
        {"no final line feed", "SSID 1 : x\n Signal : 9%", {{"x", "9%", ""}}},
        {"empty value replaces", "SSID 1 : x\nSignal : 9%\nSignal :\n", {{"x", "", ""}}},
        {"lines before the first SSID ignored", "Signal : 1%\nSSID 1 : x\n", {{"x", "", ""}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_wifi_listing(c.output), c.expected) << c.name;
}

TEST(WlanProfile, FixedTextAndEscapes) {
    const std::string empty = build_wlan_profile("", "");
    // With both arguments empty, this is the length of the fixed text alone, so an added or lost
    // space anywhere shows up.
    EXPECT_EQ(empty.size(), 749U);
    EXPECT_EQ(empty.find('\r'), std::string::npos);
    EXPECT_NE(empty.back(), '\n');
    // rfind with position 0 can match only at the very start, which makes this a prefix test.
    EXPECT_EQ(empty.rfind("<?xml version=\"1.0\"?>\n<WLANProfile "
                          "xmlns=\"http://www.microsoft.com/networking/WLAN/profile/v1\">\n",
                          0),
              0U);

    const std::string profile = build_wlan_profile("Caf\xC3\xA9 & <\"Guests\">", "p'w\\\"&");
    // The name goes into the document twice, at different depths. The leading line feed and exact
    // indentation in each search string tell the two places apart.
    EXPECT_NE(profile.find("\n    <name>Caf\xC3\xA9 &amp; &lt;&quot;Guests&quot;&gt;</name>\n"),
              std::string::npos);
    EXPECT_NE(profile.find("\n            <name>Caf\xC3\xA9 &amp; &lt;&quot;Guests&quot;&gt;</name>\n"),
              std::string::npos);
    // A backslash has no special meaning in XML and passes through unchanged; the quotes and the
    // ampersand around it are escaped.
    EXPECT_NE(profile.find("\n                <keyMaterial>p&apos;w\\&quot;&amp;</keyMaterial>\n"),
              std::string::npos);
    // The ampersands that escaping itself adds must not be escaped again, or "<" would come out as
    // "&amp;lt;".
    EXPECT_EQ(xml_escape("&<>\"'x"), "&amp;&lt;&gt;&quot;&apos;x");
}

TEST(WlanProfile, WholeDocument) {
    const std::string expected =
        "<?xml version=\"1.0\"?>\n"
        "<WLANProfile xmlns=\"http://www.microsoft.com/networking/WLAN/profile/v1\">\n"
        "    <name>Home</name>\n"
        "    <SSIDConfig>\n"
        "        <SSID>\n"
        "            <name>Home</name>\n"
        "        </SSID>\n"
        "    </SSIDConfig>\n"
        "    <connectionType>ESS</connectionType>\n"
        "    <connectionMode>auto</connectionMode>\n"
        "    <MSM>\n"
        "        <security>\n"
        "            <authEncryption>\n"
        "                <authentication>WPA2PSK</authentication>\n"
        "                <encryption>AES</encryption>\n"
        "                <useOneX>false</useOneX>\n"
        "            </authEncryption>\n"
        "            <sharedKey>\n"
        "                <keyType>passPhrase</keyType>\n"
        "                <protected>false</protected>\n"
        "                <keyMaterial>secret</keyMaterial>\n"
        "            </sharedKey>\n"
        "        </security>\n"
        "    </MSM>\n"
        "</WLANProfile>";
    EXPECT_EQ(build_wlan_profile("Home", "secret"), expected);
}

// Encoding and decoding are each other's inverse on every pair; the data URL appends to what is
// already there.
TEST(Base64, Rfc4648VectorsBothWays) {
    // FB FF BF splits into the six-bit values 62, 63, 62, 63, which covers both symbols of the
    // alphabet, "+/+/". The row starting with a zero byte passes its length explicitly, since a
    // std::string built from the bare literal would end at that byte.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xFB\xFF\xBF", "+/+/"},
        {std::string("\0\xFF\xFE", 3), "AP/+"},
        {"\xFB\xEF", "++8="},
    };
    for (const auto& [plain, encoded] : cases) {
        std::string out = "data:";
        append_base64(out, std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()));
        EXPECT_EQ(out, "data:" + encoded);
        EXPECT_EQ(base64_encode(plain), encoded);
        // The decoder returns an optional, so the empty row also checks that empty input is a
        // success with no bytes, distinct from a refusal.
        EXPECT_EQ(base64_decode(encoded), plain) << encoded;
    }
}

// Protocol bodies and page payloads are decoded strictly: whatever is not canonical is refused
// whole instead of being half-decoded.
TEST(Base64, DecodeRefusesWhatIsNotCanonical) {
    // "Zh==" and "Zm9=" have the right length and padding but leave non-zero bits that belong to
    // no byte: 'h' is 33 (100001), and its low four bits must be zero, as in "Zg==". The others
    // have missing, extra or misplaced padding, white space, or '-' from the URL-safe alphabet.
    for (const char* bad :
         {"Zg", "Zg=", "Z===", "Zh==", "Zm9=", "Zm 9v", "Zm9v\n", "Zg==Zg==", "Zm9-", "=Zm9", "Zm9v===="}) {
        EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
    }
}

TEST(Adler32, CombineEqualsWholeSum) {
    std::vector<std::uint8_t> bytes(200000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>((i * 7919) >> 3);
    const std::span<const std::uint8_t> all(bytes);
    const std::uint32_t whole = deflate::adler32(1, all);
    // 65521 is the Adler-32 modulus. Splitting there leaves 134479 bytes, more than twice the
    // modulus, so the combination must reduce the length correctly. The splits at 0 and at the
    // full size make one side empty, with a checksum of 1.
    for (const std::size_t split :
         {std::size_t{0}, std::size_t{1}, std::size_t{65521}, std::size_t{123457}, bytes.size()}) {
        const std::uint32_t a = deflate::adler32(1, all.first(split));
        const std::uint32_t b = deflate::adler32(1, all.subspan(split));
        // The length passed is that of the second piece: the first piece's byte sum enters the
        // high half once more for each byte that follows it. Both pieces start from 1, so the
        // combination also has to take the extra 1 out again.
        EXPECT_EQ(deflate::adler32_combine(a, b, bytes.size() - split), whole) << split;
    }
}

}  // namespace
}  // namespace glow
