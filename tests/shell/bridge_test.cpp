/*
 * Sends calls through a bridge and checks the exact answers that come back. A call carries a name,
 * a payload, the caller's origin and an answer channel; dispatch takes it, and the test blocks
 * until the channel has delivered enough answers. The bridge receives its commands and plugin
 * operations as arguments, so some tests replace the device commands with small coroutines of
 * their own.
 */
#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include <asio/experimental/concurrent_channel.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace glow::shell {
namespace {

// Given to each Bridge as its local origin and, by default, to each call, so a test of refusal has
// to pass another origin.
constexpr std::string_view kLocal = "glowmere://localhost";

// Collects answers from whichever thread sends them, in arrival order.
class Answers {
public:
    // The returned function holds a pointer to this object, which therefore has to outlive the
    // calls that may still answer.
    AnswerChannel channel(std::string tag) {
        return [this, tag = std::move(tag)](Answer answer) {
            std::lock_guard lock(mutex_);
            received_.push_back({tag, std::move(answer)});
            // Runs with the mutex held and after the answer is stored. A hook that calls wait_for
            // would deadlock, while an answer that the hook sets off can only be stored behind
            // this one.
            if (on_answer_) on_answer_(received_.back().first);
            changed_.notify_all();
        };
    }
    // Waits (without a time limit: CTest's timeout catches a hang) until `count` answers arrived.
    std::vector<std::pair<std::string, Answer>> wait_for(std::size_t count) {
        // `count` is the total since the start, not the number of new answers: after wait_for(1),
        // the next answer is awaited with wait_for(2). The result is a copy made under the lock,
        // so later arrivals don't change it while the test reads.
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return received_.size() >= count; });
        return received_;
    }
    // Assigned without the mutex, so it has to be set before the first call is dispatched.
    std::function<void(const std::string&)> on_answer_;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, Answer>> received_;
};

// The arguments stay unparsed text, which lets a test send a body that is not valid JSON.
Call call(std::string name, std::string args, AnswerChannel answer,
          std::string origin = std::string(kLocal)) {
    return Call{std::move(name), Payload{Payload::Kind::json, std::move(args)},
                Caller{std::move(origin), "main", "main"}, std::move(answer)};
}

class BridgeTest : public testing::Test {
protected:
    Runtime runtime;
    // The channels point into this member, so each test waits for as many answers as it dispatched
    // before it ends.
    Answers answers;
};

TEST_F(BridgeTest, UnknownAndRefusedNamesAnswerAtOnceWithExactTexts) {
    Bridge bridge(config::builtin(), std::string(kLocal), runtime, device_commands(), {});
    // Names match exactly, including case and trailing spaces. For plugin names the permission
    // comes first: one that is not granted is "not allowed by ACL", while a granted one without an
    // operation behind it is "not found".
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Get_Device_Id", "Command Get_Device_Id not found"},
        {"list_wifi ", "Command list_wifi  not found"},
        {"", "Command  not found"},
        {"plugin:fs|read_file", "Command plugin:fs|read_file not allowed by ACL"},
        {"plugin:autostart|enable", "Command plugin:autostart|enable not found"},  // granted, no plugin here
    };
    for (const auto& [name, text] : cases)
        bridge.dispatch(call(std::string(name), "{}", answers.channel(std::string(name))));
    const auto got = answers.wait_for(std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(got[i].first, cases[i].first);
        EXPECT_FALSE(got[i].second.ok);
        EXPECT_EQ(got[i].second.json, failure_answer(std::string(cases[i].second)).json);
    }
}

TEST_F(BridgeTest, ForeignOriginIsRefusedBeforeArgumentsAreDecoded) {
    Bridge bridge(config::builtin(), std::string(kLocal), runtime, device_commands(), {});
    // Decoding "{}" would complain about the missing ssid, so the ACL text shows that the origin
    // was judged first.
    bridge.dispatch(call("connect_to_wifi", "{}", answers.channel("c"), "https://elsewhere.example"));
    // A body claiming another origin changes nothing: only the engine's observation counts.
    bridge.dispatch(call("get_device_id", R"({"origin":"glowmere://localhost"})", answers.channel("g"),
                         "https://elsewhere.example"));
    const auto got = answers.wait_for(2);
    EXPECT_EQ(got[0].second.json, R"("Command connect_to_wifi not allowed by ACL")");
    EXPECT_EQ(got[1].second.json, R"("Command get_device_id not allowed by ACL")");
}

TEST_F(BridgeTest, ConnectToWifiArgumentErrorsComeFromTheTask) {
    Bridge bridge(config::builtin(), std::string(kLocal), runtime, device_commands(), {});
    // Name and origin pass here, so the decoder's own text has to reach the channel unchanged,
    // quoted as a JSON string.
    bridge.dispatch(call("connect_to_wifi", R"({"ssid":5})", answers.channel("a")));
    const auto got = answers.wait_for(1);
    EXPECT_EQ(
        got[0].second.json,
        R"("invalid args `ssid` for command `connect_to_wifi`: invalid type: a number (5), expected a string")");
}

TEST_F(BridgeTest, CommandsWithoutArgumentsIgnoreWhatTheCallCarries) {
    Bridge bridge(config::builtin(), std::string(kLocal), runtime, device_commands(), {});
    bridge.dispatch(call("get_device_id", "{}", answers.channel("plain")));
    bridge.dispatch(call("get_device_id", "[1,{\"x\":null}", answers.channel("odd")));  // not even valid JSON
    auto bytes = call("get_device_id", "", answers.channel("bytes"));
    // The length is given because the data starts with a zero byte; without it the string would be
    // empty.
    bytes.payload = Payload{Payload::Kind::bytes, std::string("\0\1\2", 3)};
    bridge.dispatch(std::move(bytes));
    const auto got = answers.wait_for(3);
    // The id depends on the machine, so the answers are compared with each other and not with a
    // fixed text. All three have to be equal, so it doesn't matter which arrives first.
    EXPECT_EQ(got[1].second.ok, got[0].second.ok);
    EXPECT_EQ(got[1].second.json, got[0].second.json);
    EXPECT_EQ(got[2].second.json, got[0].second.json);
}

// The first call waits until the second has been answered: the answers must come in completion
// order, which also shows that the two calls ran at the same time.
TEST_F(BridgeTest, OverlappingCallsAreAnsweredInCompletionOrder) {
    using Gate = asio::experimental::concurrent_channel<void(asio::error_code, int)>;
    // Room for one message lets the send succeed even when the first call is not receiving yet.
    // Without it that message would be lost and the first call would wait forever.
    auto gate = std::make_shared<Gate>(runtime.workers(), 1);
    // The captured gate lives in the lambda object and not in the coroutine frame, so the entry
    // must still exist when the body resumes. The payload is taken by value and does live in the
    // frame.
    const CommandEntry table[] = {
        {"waits_for_others", [gate](commands::Context, Payload payload) -> asio::awaitable<Answer> {
             if (payload.data == R"({"wait":true})") {
                 // Suspends the coroutine without blocking its thread, so the second call can run
                 // even if there is just one worker.
                 co_await gate->async_receive(asio::use_awaitable);
                 co_return success_answer("\"first\"");
             }
             co_return success_answer("\"second\"");
         }}};
    answers.on_answer_ = [gate](const std::string& tag) {
        // "2" is already stored when this opens the gate, so "1" has to land behind it however
        // fast the first call resumes.
        if (tag == "2") (void)gate->try_send(asio::error_code{}, 0);
    };
    Bridge bridge(config::builtin(), std::string(kLocal), runtime, table, {});
    bridge.dispatch(call("waits_for_others", R"({"wait":true})", answers.channel("1")));
    bridge.dispatch(call("waits_for_others", "{}", answers.channel("2")));
    const auto got = answers.wait_for(2);
    EXPECT_EQ(got[0].first, "2");
    EXPECT_EQ(got[0].second.json, "\"second\"");
    EXPECT_EQ(got[1].first, "1");
    EXPECT_EQ(got[1].second.json, "\"first\"");
}

TEST_F(BridgeTest, AFaultInATaskIsAnsweredWithItsDiagnosticAndLeavesOtherCallsAlone) {
    const CommandEntry table[] = {
        {"explodes",
         [](commands::Context, Payload) -> asio::awaitable<Answer> {
             // The co_return after this throw is never reached, but it makes the lambda a
             // coroutine. Without it the exception would leave the plain call, before there was
             // any awaitable to run.
             throw std::runtime_error("the tool could not start");
             co_return success_answer("null");
         }},
        {"works",
         [](commands::Context, Payload) -> asio::awaitable<Answer> { co_return success_answer("42"); }},
    };
    Bridge bridge(config::builtin(), std::string(kLocal), runtime, table, {});
    bridge.dispatch(call("explodes", "{}", answers.channel("x")));
    // Waiting here fixes the positions: "x" is answer 0 and "w" is answer 1.
    auto got = answers.wait_for(1);
    EXPECT_FALSE(got[0].second.ok);
    EXPECT_EQ(got[0].second.json, R"("Command explodes failed: the tool could not start")");
    bridge.dispatch(call("works", "{}", answers.channel("w")));
    got = answers.wait_for(2);
    EXPECT_TRUE(got[1].second.ok);
    EXPECT_EQ(got[1].second.json, "42");
}

TEST_F(BridgeTest, PluginOperationsRunOffTheMainThreadAndAnswerTheirResult) {
    // These are plain functions, not coroutines, yet an exception from one has to give the same
    // "Command ... failed:" wording as a fault in a task.
    std::vector<PluginOperation> plugins{
        {"plugin:autostart|is_enabled", [](const Payload&) { return success_answer("true"); }},
        {"plugin:autostart|enable",
         [](const Payload&) -> Answer { throw std::runtime_error("registry gone"); }},
    };
    Bridge bridge(config::builtin(), std::string(kLocal), runtime, device_commands(), plugins);
    bridge.dispatch(call("plugin:autostart|is_enabled", "{}", answers.channel("q")));
    auto got = answers.wait_for(1);
    EXPECT_EQ(got[0].second.json, "true");
    bridge.dispatch(call("plugin:autostart|enable", "{}", answers.channel("e")));
    got = answers.wait_for(2);
    EXPECT_EQ(got[1].second.json, R"("Command plugin:autostart|enable failed: registry gone")");
    // The same operation from the player's origin is refused.
    const auto& player = config::builtin().player;
    // This operation has just succeeded from the local origin, so the origin alone accounts for
    // the refusal.
    bridge.dispatch(call(
        "plugin:autostart|is_enabled", "{}", answers.channel("p"),
        std::string(player.scheme) + "://" + std::string(player.host) + ":" + std::to_string(player.port)));
    got = answers.wait_for(3);
    EXPECT_EQ(got[2].second.json, R"("Command plugin:autostart|is_enabled not allowed by ACL")");
}

TEST(NetworksJson, KeepsKeyOrderAndEscapes) {
    // The second network shows that empty fields are written as "" and not left out.
    const std::vector<WifiNetwork> networks{{"Lobby \"5G\"", "87%", "WPA2-Personal"}, {"", "", ""}};
    EXPECT_EQ(
        networks_json(networks),
        R"([{"ssid":"Lobby \"5G\"","signal":"87%","security":"WPA2-Personal"},{"ssid":"","signal":"","security":""}])");
    EXPECT_EQ(networks_json({}), "[]");
}

}  // namespace
}  // namespace glow::shell
