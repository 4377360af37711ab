// The protocol client against a real browser: Debian's chromium, headless, over fds 3 and 4.
#include <gtest/gtest.h>

#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <csignal>

#include "chromium_harness.hpp"

namespace glow::devtools {
namespace {

using test::run_until;
using namespace asio::experimental::awaitable_operators;

// One browser for the cases that leave it running; starting Chromium is the costly part.
class ClientAgainstChromium : public testing::Test {
protected:
    static void SetUpTestSuite() {
        run_ = test::start_chromium(true).release();
        io_ = new asio::io_context;
        client_ = new std::shared_ptr<Client>(test::connect(*io_, *run_));
        (*client_)->start([](const Event& event) { events_->push_back(event); },
                          [](const std::string& why) { closed_why_->push_back(why); });
    }
    static void TearDownTestSuite() {
        if (!(*client_)->closed()) {
            (void)run_until(*io_, (*client_)->call("Browser.close"));
        }
        (*client_)->close();
        delete client_;
        delete io_;
        delete run_;
    }
    void SetUp() override { events_->clear(); }

    Client& client() { return **client_; }
    asio::io_context& io() { return *io_; }
    static std::vector<Event>& events() { return *events_; }

    // Waits until an event of this method (and session, when given) has arrived.
    Event wait_for(const std::string& method, const std::string& session = {}) {
        for (;;) {
            for (const auto& event : *events_) {
                if (event.method == method && (session.empty() || event.session_id == session)) return event;
            }
            if (io_->run_one() == 0) throw std::runtime_error("event loop ran dry waiting for " + method);
        }
    }

    static inline test::ChromiumRun* run_ = nullptr;
    static inline asio::io_context* io_ = nullptr;
    static inline std::shared_ptr<Client>* client_ = nullptr;
    static inline auto* events_ = new std::vector<Event>;
    static inline auto* closed_why_ = new std::vector<std::string>;
};

TEST_F(ClientAgainstChromium, OverlappingCallsGetTheirOwnAnswers) {
    // Both commands are on the pipe before either answer is read; each answer must find its call.
    auto [version, targets, failure] =
        run_until(io(), [this]() -> asio::awaitable<std::tuple<Result<Json>, Result<Json>, Result<Json>>> {
            auto both = co_await (client().call("Browser.getVersion") && client().call("Target.getTargets") &&
                                  client().call("Nosuch.method"));
            co_return both;
        }());
    ASSERT_TRUE(version.ok()) << version.error_text();
    EXPECT_NE(version->at("product").get<std::string>().find("Chrome/"), std::string::npos);
    ASSERT_TRUE(targets.ok()) << targets.error_text();
    EXPECT_TRUE(targets->at("targetInfos").is_array());
    ASSERT_FALSE(failure.ok());
    EXPECT_EQ(failure.error_text().rfind("Nosuch.method: ", 0), 0u) << failure.error_text();
}

TEST_F(ClientAgainstChromium, FlattenedSessionsCarryCommandsAndEventsOfTheirTarget) {
    auto created = run_until(io(), client().call("Target.createTarget", {{"url", "about:blank"}}));
    ASSERT_TRUE(created.ok()) << created.error_text();
    const auto target_id = created->at("targetId").get<std::string>();
    auto attached =
        run_until(io(), client().call("Target.attachToTarget", {{"targetId", target_id}, {"flatten", true}}));
    ASSERT_TRUE(attached.ok()) << attached.error_text();
    const auto session = attached->at("sessionId").get<std::string>();

    auto enabled = run_until(io(), client().call("Runtime.enable", Json::object(), session));
    ASSERT_TRUE(enabled.ok()) << enabled.error_text();
    const Event context = wait_for("Runtime.executionContextCreated", session);
    EXPECT_EQ(context.session_id, session);

    auto sum = run_until(io(), client().call("Runtime.evaluate", {{"expression", "6 * 7"}}, session));
    ASSERT_TRUE(sum.ok()) << sum.error_text();
    EXPECT_EQ(sum->at("result").at("value"), 42);

    // The same command without the session goes to the browser, which has no Runtime domain.
    auto browser_level = run_until(io(), client().call("Runtime.evaluate", {{"expression", "1"}}));
    EXPECT_FALSE(browser_level.ok());

    auto closed = run_until(io(), client().call("Target.closeTarget", {{"targetId", target_id}}));
    ASSERT_TRUE(closed.ok()) << closed.error_text();
    wait_for("Target.detachedFromTarget");
}

TEST_F(ClientAgainstChromium, LargeMessagesCrossThePipeWhole) {
    auto created = run_until(io(), client().call("Target.createTarget", {{"url", "about:blank"}}));
    ASSERT_TRUE(created.ok()) << created.error_text();
    auto attached = run_until(
        io(),
        client().call("Target.attachToTarget", {{"targetId", created->at("targetId")}, {"flatten", true}}));
    ASSERT_TRUE(attached.ok()) << attached.error_text();
    const auto session = attached->at("sessionId").get<std::string>();

    // Far beyond one read and one pipe buffer, in both directions.
    const std::size_t size = 3 * 1024 * 1024;
    const std::string sent = "'" + std::string(size, 'g') + "'.length";
    auto length = run_until(io(), client().call("Runtime.evaluate", {{"expression", sent}}, session));
    ASSERT_TRUE(length.ok()) << length.error_text();
    EXPECT_EQ(length->at("result").at("value"), size);
    auto big = run_until(io(), client().call("Runtime.evaluate",
                                             {{"expression", "'\u00e9'.repeat(" + std::to_string(size) + ")"},
                                              {"returnByValue", true}},
                                             session));
    ASSERT_TRUE(big.ok()) << big.error_text();
    EXPECT_EQ(big->at("result").at("value").get<std::string>(), [&] {
        std::string expected;
        for (std::size_t i = 0; i < size; ++i) expected += "\u00e9";
        return expected;
    }());
    (void)run_until(io(), client().call("Target.closeTarget", {{"targetId", created->at("targetId")}}));
}

// The browser reads one message of at most kMaxCommandMessage bytes and stops reading its pipe for
// good at a longer one. A command up to the limit goes through; a longer one fails without being
// sent, and the connection goes on.
TEST_F(ClientAgainstChromium, CommandsUpToTheLimitGoThroughLongerOnesFailAndTheConnectionStays) {
    const std::string method = "Browser.getVersion";
    const auto params_of_message_size = [&](std::size_t size) {
        // An unused parameter of a browser command carries the bulk. (The id takes a few digits
        // more than here; the sizes below leave room for them.)
        const std::size_t frame = command_message(1, method, R"({"unused":""})", {}).size();
        return R"({"unused":")" + std::string(size - frame, 'g') + R"("})";
    };

    auto at_limit = run_until(
        io(), client().call_serialised(method, params_of_message_size(kMaxCommandMessage - 16), {}));
    ASSERT_TRUE(at_limit.ok()) << at_limit.error_text();
    EXPECT_NE(at_limit->at("product").get<std::string>().find("Chrome/"), std::string::npos);

    auto beyond =
        run_until(io(), client().call_serialised(method, params_of_message_size(kMaxCommandMessage + 1), {}));
    ASSERT_FALSE(beyond.ok());
    EXPECT_EQ(beyond.error_text().rfind(method + ": the command is longer than the browser takes (", 0), 0u)
        << beyond.error_text();

    auto after = run_until(io(), client().call(method));
    ASSERT_TRUE(after.ok()) << after.error_text();
    EXPECT_FALSE(client().closed());
}

// A browser that dies while a call waits: the call fails, the client reports the end once.
TEST(ClientBrowserEnd, AKilledBrowserFailsPendingCallsAndEndsTheClient) {
    auto run = test::start_chromium(true);
    asio::io_context io;
    auto client = test::connect(io, *run);
    std::vector<std::string> closed;
    client->start([](const Event&) {}, [&](const std::string& why) { closed.push_back(why); });
    ASSERT_TRUE(run_until(io, client->call("Browser.getVersion")).ok());

    const pid_t pid = run->browser.pid();
    auto outcome = run_until(io, [&]() -> asio::awaitable<std::pair<Result<Json>, int>> {
        // A call that a stopped browser never answers, then the kill.
        ::kill(pid, SIGSTOP);
        auto executor = co_await asio::this_coro::executor;
        asio::co_spawn(
            executor,
            [pid]() -> asio::awaitable<void> {
                ::kill(pid, SIGKILL);
                co_return;
            },
            asio::detached);
        auto answer = co_await client->call("Browser.getVersion");
        const int status = co_await run->browser.wait(executor);
        co_return std::pair{std::move(answer), status};
    }());
    EXPECT_FALSE(outcome.first.ok());
    EXPECT_EQ(outcome.second, 128 + SIGKILL);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_TRUE(client->closed());
    const auto after = run_until(io, client->call("Browser.getVersion"));
    ASSERT_FALSE(after.ok()) << "calls after the end fail at once";
    EXPECT_EQ(after.error_text(), "Browser.getVersion: " + closed.front()) << "and say why it ended";
}

}  // namespace
}  // namespace glow::devtools
