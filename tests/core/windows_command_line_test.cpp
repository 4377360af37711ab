/*
 * Checks Windows command-line handling in both directions: quoting arguments into one line and
 * splitting a line back into arguments. The first test compares each quoted argument with a
 * literal, the second sends awkward arguments out and back, and the third gives hand-written lines
 * to the splitter alone. The literal tables are needed beside the round trip, which would also
 * pass if both directions made the same mistake.
 */
#include "core/windows_command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace glow {
namespace {

struct QuoteCase {
    std::wstring argument;
    std::wstring quoted;
};

TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt) {
    const QuoteCase cases[] = {
        {L"plain", L"plain"},
        {L"", L"\"\""},
        {L"with space", L"\"with space\""},
        {L"tab\there", L"\"tab\there\""},
        {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
        {L"C:\\dir\\", L"C:\\dir\\"},                        // no quoting: backslashes stay as they are
        {L"C:\\my dir\\", L"\"C:\\my dir\\\\\""},           // trailing backslash doubled before the quote
        {L"a\\\"b", L"\"a\\\\\\\"b\""},                      // backslash before a quote
        {L"name=\" /c calc", L"\"name=\\\" /c calc\""},
    };
    for (const auto& c : cases) {
        // The line starts empty for each case, because the call appends: a shared line would still
        // hold the previous case's text.
        std::wstring line;
        append_quoted_argument(line, c.argument);
        EXPECT_EQ(line, c.quoted);
    }
}

TEST(WindowsCommandLine, EveryArgumentSurvivesTheRoundTrip) {
    const std::vector<std::wstring> arguments = {
        L"wlan", L"connect", L"name=My Network", L"", L"\"", L"\\", L"\\\\", L"a\\", L"a\\\\",
        L"\"quoted\"", L"x\" \"y", L"trailing\\ \\", L"C:\\Program Files\\Glowmere\\", L"  ", L"\t",
        L"pass\"word\\\"; & | < >", L"caf\u00e9 \u65e5\u672c",
    };
    const std::wstring line = build_command_line(L"C:\\Program Files\\Glowmere Player\\watchdog.exe", arguments);
    const auto split = split_command_line(line);
    // The program path comes back as element 0, so 17 arguments give 18 elements. A wrong count
    // has to stop the test here, since the loop below indexes split[i + 1].
    ASSERT_EQ(split.size(), arguments.size() + 1);
    EXPECT_EQ(split[0], L"C:\\Program Files\\Glowmere Player\\watchdog.exe");
    for (std::size_t i = 0; i < arguments.size(); ++i) EXPECT_EQ(split[i + 1], arguments[i]) << "argument " << i;
}

TEST(WindowsCommandLine, SplitFollowsTheRuntimeRules) {
    struct SplitCase {
        std::wstring line;
        std::vector<std::wstring> argv;
    };
    // Backslashes are special only in front of a quote. An even run is halved and the quote opens
    // or closes a quoted part; an odd run is halved, rounding down, and the quote is literal. So
    // three and a quote give one backslash and a quote character, while two and a quote give one
    // backslash and start quoting.
    const SplitCase cases[] = {
        {L"prog a b", {L"prog", L"a", L"b"}},
        {L"\"C:\\a b\\prog.exe\" x", {L"C:\\a b\\prog.exe", L"x"}},
        {L"prog \"a b\" c", {L"prog", L"a b", L"c"}},
        {L"prog a\\\\\\\"b", {L"prog", L"a\\\"b"}},     // 3 backslashes + quote
        {L"prog a\\\\\"b c\"", {L"prog", L"a\\b c"}},      // 2 backslashes + quote
        {L"prog a\\b", {L"prog", L"a\\b"}},
        {L"prog \"a\"\"b\"", {L"prog", L"a\"b"}},         // doubled quote inside quotes
        {L"prog   spaced\t\targs  ", {L"prog", L"spaced", L"args"}},
        {L"prog \"\"", {L"prog", L""}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_command_line(c.line), c.argv);
}

}  // namespace
}  // namespace glow
