/*
 * Checks that a stream of NUL-terminated messages is cut into the same messages wherever the reads
 * divide it, and that commands are written in that same framing. The split cases run their chunks
 * through one splitter and compare everything that came out; the limit tests watch overflowed()
 * for unfinished and for finished data. The command cases compare the written bytes with a literal
 * and with a JSON dump, then feed them back through a splitter, so writer and reader are held to
 * one format.
 */
#include "shell/devtools/message_splitter.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace glow::devtools {
namespace {

// One splitter lives across the chunks, so bytes left over from one are joined with the next. For
// "cut_inside" the first chunk gives nothing, the second completes {"a":1} and leaves {"b behind,
// and the third completes {"b":2}.
std::vector<std::string> split(const std::vector<std::string>& chunks) {
    MessageSplitter splitter;
    std::vector<std::string> out;
    for (const auto& chunk : chunks) {
        splitter.feed(chunk);
        while (auto message = splitter.next()) out.push_back(*message);
    }
    return out;
}

using namespace std::string_literals;

struct SplitCase {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> messages;
};

class Splitting : public testing::TestWithParam<SplitCase> {};

TEST_P(Splitting, GivesWholeMessagesWhereverTheReadsCut) {
    EXPECT_EQ(split(GetParam().chunks), GetParam().messages);
}

// The s suffix matters wherever a chunk holds \0: a plain literal would become a string that stops
// before the first NUL, and the terminator under test would be lost.
INSTANTIATE_TEST_SUITE_P(
    Cuts, Splitting,
    testing::Values(SplitCase{"one_message", {"{\"id\":1}\0"s}, {"{\"id\":1}"}},
                    SplitCase{"two_in_one_read", {"{\"a\":1}\0{\"b\":2}\0"s}, {"{\"a\":1}", "{\"b\":2}"}},
                    SplitCase{"cut_inside", {"{\"a\"", ":1}\0{\"b"s, "\":2}\0"s}, {"{\"a\":1}", "{\"b\":2}"}},
                    SplitCase{"cut_before_nul", {"{}", "\0"s}, {"{}"}},
                    SplitCase{"unfinished_tail_waits", {"{}\0{\"x\""s}, {"{}"}},
                    SplitCase{"empty_message_kept", {"\0{}\0"s}, {"", "{}"}},
                    SplitCase{"byte_by_byte", {"[", "1", "]", "\0"s, "2", "\0"s}, {"[1]", "2"}}),
    [](const testing::TestParamInfo<SplitCase>& case_info) { return std::string(case_info.param.name); });

TEST(Splitting, AMessageWithoutEndBeyondTheLimitIsReported) {
    MessageSplitter splitter(100);
    splitter.feed(std::string(60, 'x'));
    EXPECT_FALSE(splitter.overflowed());
    // 60 + 41 = 101 bytes without a NUL, one more than the limit of 100.
    splitter.feed(std::string(41, 'x'));
    EXPECT_FALSE(splitter.next());
    EXPECT_TRUE(splitter.overflowed());
}

TEST(Splitting, OnlyTheUnfinishedMessageCountsTowardsTheLimit) {
    MessageSplitter splitter(100);
    const std::string whole = std::string(90, 'x') + '\0';
    // Each round feeds 91 bytes, so a count that kept finished messages would pass 100 in the
    // second round.
    for (int i = 0; i < 10; ++i) {
        splitter.feed(whole);
        ASSERT_TRUE(splitter.next());
        ASSERT_FALSE(splitter.overflowed());
    }
    // Several complete messages waiting together are no overflow either.
    splitter.feed(whole + whole);
    EXPECT_FALSE(splitter.overflowed());
}

struct CommandCase {
    const char* name;
    std::int64_t id;
    std::string method;
    std::string params_json;
    std::string session;
    std::string expected;  // without the NUL
};

class Commands : public testing::TestWithParam<CommandCase> {};

// The same bytes the whole message serialised as one JSON value gives (the way every command was
// written before), the parameters' text placed as it is, one NUL at the end.
TEST_P(Commands, AreWrittenAroundTheirParameters) {
    const auto& c = GetParam();
    const std::string written = command_message(c.id, c.method, c.params_json, c.session);
    EXPECT_EQ(written, c.expected + '\0');
    // The library's default object sorts its keys, so a new case needs params_json already compact
    // and in key order, or the dump will differ from the text placed as it is.
    nlohmann::json whole{
        {"id", c.id}, {"method", c.method}, {"params", nlohmann::json::parse(c.params_json)}};
    if (!c.session.empty()) whole["sessionId"] = c.session;
    EXPECT_EQ(written, whole.dump() + '\0');
    MessageSplitter splitter;
    splitter.feed(written);
    EXPECT_EQ(splitter.next(), c.expected);
}

// The id 9007199254740993 is 2^53 + 1, which a double cannot hold, so an id that went through
// floating point would come out changed.
INSTANTIATE_TEST_SUITE_P(
    Messages, Commands,
    testing::Values(
        CommandCase{"browser_command", 1, "Target.setAutoAttach", R"({"flatten":true})", "",
                    R"({"id":1,"method":"Target.setAutoAttach","params":{"flatten":true}})"},
        CommandCase{
            "session_command", 42, "Runtime.evaluate", R"({"expression":"\"a\\b\""})", "8A1F0C2E",
            R"({"id":42,"method":"Runtime.evaluate","params":{"expression":"\"a\\b\""},"sessionId":"8A1F0C2E"})"},
        CommandCase{"empty_parameters", 9007199254740993, "Page.enable", "{}", "S",
                    R"({"id":9007199254740993,"method":"Page.enable","params":{},"sessionId":"S"})"}),
    [](const testing::TestParamInfo<CommandCase>& case_info) { return std::string(case_info.param.name); });

}  // namespace
}  // namespace glow::devtools
