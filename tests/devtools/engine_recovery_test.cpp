// The DevTools engine repairing its own screen against Debian's chromium, each failure caused for
// real: the renderers killed, the renderers stopped, the player origin down at start or away for
// longer than the content process lives, and so many deaths that the engine gives up. The framed
// player page (origin_server.py, /heal) reports each of its loads through the bridge and keeps a
// call in flight while the shell loses it.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "chromium_harness.hpp"
#include "core/content_recovery.hpp"
#include "core/embedded_blob.hpp"
#include "origin_server.hpp"
#include "platform/log_file.hpp"
#include "shell/bridge.hpp"
#include "shell/devtools/devtools_engine.hpp"

namespace glow::embedded {
extern const Blob bridge_js;
}

namespace glow::devtools {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the framed player pages reported, across reloads.
struct PlayerReports {
    std::mutex mutex;
    std::condition_variable changed;
    int loaded = 0;
    int answered = 0;  // the page received the answer to "loaded": the bridge works both ways
};
PlayerReports* g_reports = nullptr;

const std::vector<shell::CommandEntry>& player_commands() {
    static const std::vector<shell::CommandEntry> commands{
        {"loaded",
         [](commands::Context, Payload) -> asio::awaitable<Answer> {
             std::lock_guard lock(g_reports->mutex);
             co_return success_answer(std::to_string(++g_reports->loaded));
         }},
        {"answered",
         [](commands::Context, Payload) -> asio::awaitable<Answer> {
             {
                 std::lock_guard lock(g_reports->mutex);
                 ++g_reports->answered;
             }
             g_reports->changed.notify_all();
             co_return success_answer("null");
         }},
        {"hold",
         [](commands::Context, Payload) -> asio::awaitable<Answer> {
             // Answers 2 s later, often into a page that is gone by then.
             asio::steady_timer timer(co_await asio::this_coro::executor, 2s);
             co_await timer.async_wait(asio::use_awaitable);
             co_return success_answer("\"held\"");
         }},
    };
    return commands;
}

std::string start_page(const test::OriginServer& server, const std::string& player_path) {
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>start</title></head>"
           "<body style=\"margin:0\"><iframe style=\"border:0;width:100vw;height:100vh\" src=\"" +
           server.player_origin() + player_path + "\"></iframe></body></html>";
}

std::string log_text() {
    auto* log = platform::shell_log();
    if (log == nullptr) return {};
    log->flush(5s);
    const auto file = *platform::log_folder() / "player.log";
    return std::filesystem::exists(file) ? test::read_file(file) : std::string();
}

// Waits until the log past its first `from` characters holds `part`; true when it does.
bool wait_for_log(const std::string& part, std::chrono::seconds within, std::size_t from = 0) {
    const auto until = Clock::now() + within;
    for (;;) {
        if (log_text().find(part, from) != std::string::npos) return true;
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(100ms);
    }
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// The engine on a headless chromium, run on a thread of its own while the test acts on the browser.
class HealingRun {
public:
    explicit HealingRun(const test::OriginServer& server, const std::string& player_path = "/heal")
        : config_(config::builtin()), page_(start_page(server, player_path)) {
        config_.player.scheme = "https";
        config_.player.host = "127.0.0.1";
        config_.player.port = server.player_port;
        g_reports = &reports_;

        const std::vector<std::string> arguments{"--ignore-certificate-errors-spki-list=" + server.spki,
                                                 "--disable-features=LocalNetworkAccessChecks"};

        shell::EngineHooks hooks;
        hooks.serve_local = [this](std::string_view) {
            return shell::LocalResponse{200, "text/html", page_};
        };
        hooks.on_call = [this](shell::Call call) { bridge_->dispatch(std::move(call)); };
        hooks.on_ready = [this] {
            created_ = engine_->create_window(config_.windows.front());
            if (!created_) engine_->quit();
        };
        hooks.init_script = {reinterpret_cast<const char*>(embedded::bridge_js.data),
                             embedded::bridge_js.size};
        engine_ = test::shipped_chromium_engine(run_, config_, std::move(hooks), true, arguments);
        bridge_.emplace(config_, engine_->local_origin(), runtime_, player_commands(),
                        std::vector<shell::PluginOperation>{});
        thread_ = std::thread([this] {
            auto ran = engine_->run();
            {
                std::lock_guard lock(reports_.mutex);
                ran_ = std::move(ran);
                ended_ = true;
            }
            reports_.changed.notify_all();
        });
    }

    ~HealingRun() {
        engine_->quit();
        thread_.join();
        runtime_.shutdown();
        g_reports = nullptr;
    }

    // Waits until the player has answered `n` loads (or the run ended); true when it did.
    bool wait_for_answers(int n, std::chrono::seconds within) {
        std::unique_lock lock(reports_.mutex);
        return reports_.changed.wait_for(lock, within, [&] { return reports_.answered >= n || ended_; }) &&
               reports_.answered >= n;
    }
    bool wait_for_end(std::chrono::seconds within) {
        std::unique_lock lock(reports_.mutex);
        return reports_.changed.wait_for(lock, within, [&] { return ended_.load(); });
    }
    int answered() {
        std::lock_guard lock(reports_.mutex);
        return reports_.answered;
    }

    std::vector<pid_t> renderers() const { return test::renderer_pids(test::shipped_profile(run_)); }
    std::string browser_log() const { return test::read_file(test::shipped_browser_log(run_)); }
    const Status& ran() const { return ran_; }
    const Status& created() const { return created_; }

private:
    test::ChromiumRun run_;
    config::Config config_;
    std::string page_;
    PlayerReports reports_;
    shell::Runtime runtime_;
    std::unique_ptr<shell::Engine> engine_;
    std::optional<shell::Bridge> bridge_;
    Status created_ = ok_status();
    Status ran_ = ok_status();
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

class EngineHealsItself : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The shell's log goes to this test's own state folder, never the user's.
        state_ = new test::TempDir("glowmere-state");
        setenv("XDG_STATE_HOME", state_->path().c_str(), 1);
    }
    static void TearDownTestSuite() {
        platform::shell_log()->flush(5s);
        delete state_;
    }
    static inline test::TempDir* state_ = nullptr;
};

void signal_all(const std::vector<pid_t>& pids, int signal) {
    for (const auto pid : pids) ::kill(pid, signal);
}

TEST_F(EngineHealsItself, KilledRenderersBringTheStartPageBackAtOnce) {
    auto server = test::start_origin_server();
    HealingRun run(*server);
    ASSERT_TRUE(run.wait_for_answers(1, 90s)) << run.created().error_text() << run.browser_log();
    const auto before = log_text();
    const auto renderers = run.renderers();
    ASSERT_FALSE(renderers.empty());

    const auto killed_at = Clock::now();
    signal_all(renderers, SIGKILL);
    EXPECT_TRUE(run.wait_for_answers(2, 60s)) << run.browser_log();
    const auto back_after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killed_at);
    std::printf("player back and answering %lld ms after its renderers were killed\n",
                static_cast<long long>(back_after.count()));
    EXPECT_LT(back_after, 30s);  // a bound for a loaded machine; it is about a second when quiet
    const auto after = log_text();
    EXPECT_GT(count(after, "web content process ended ("), count(before, "web content process ended ("))
        << after;
    EXPECT_TRUE(run.ran().ok()) << run.ran().error_text();
}

TEST_F(EngineHealsItself, StoppedRenderersAreEndedAndThePlayerComesBack) {
    auto server = test::start_origin_server();
    HealingRun run(*server);
    ASSERT_TRUE(run.wait_for_answers(1, 90s)) << run.created().error_text() << run.browser_log();
    const auto stopped = run.renderers();
    ASSERT_FALSE(stopped.empty());
    // Past the first probe's answer: a running renderer, not one still starting, is stopped.
    std::this_thread::sleep_for(recovery::kProbeInterval * 3);

    const auto stopped_at = Clock::now();
    signal_all(stopped, SIGSTOP);
    const bool back = run.wait_for_answers(2, 120s);
    const auto back_after = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - stopped_at);
    const auto still_there = run.renderers();
    signal_all(stopped, SIGKILL);  // whatever happened, nothing stays stopped behind the test
    ASSERT_TRUE(back) << run.browser_log();
    std::printf("player back %lld s after its renderers were stopped\n",
                static_cast<long long>(back_after.count()));
    EXPECT_GE(back_after, recovery::kUnresponsiveLimit);
    EXPECT_LE(back_after, 90s);
    for (const auto pid : stopped) {
        EXPECT_EQ(std::count(still_there.begin(), still_there.end(), pid), 0)
            << "renderer " << pid << " still runs";
    }
    EXPECT_NE(log_text().find(recovery::unresponsive_line(recovery::kUnresponsiveLimit)), std::string::npos)
        << log_text();
}

TEST_F(EngineHealsItself, APlayerOriginThatComesUpLaterIsOnScreenSoonAfterItAnswers) {
    auto server = test::start_origin_server(/*player_down=*/true);
    HealingRun run(*server);
    std::this_thread::sleep_for(10s);
    EXPECT_EQ(run.answered(), 0);
    const auto up_at = Clock::now();
    test::bring_player_up(*server);
    // The player address is checked every second or two; the load follows within the spread.
    ASSERT_TRUE(run.wait_for_answers(1, 60s)) << run.browser_log();
    const auto on_screen_after = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - up_at);
    std::printf("player on screen %lld s after its origin came up\n",
                static_cast<long long>(on_screen_after.count()));
    EXPECT_LE(on_screen_after, 30s);  // a bound for a loaded machine; a few seconds when quiet
    const auto log = log_text();
    EXPECT_NE(log.find(recovery::player_missing_line(recovery::kErrorPageReason, 1)), std::string::npos)
        << log;
    EXPECT_NE(log.find("the player address answers again; loading the player in "), std::string::npos) << log;
}

TEST_F(EngineHealsItself, AnErrorAnswerIsAFailedLoadAndThePlayerComesOnceItServes) {
    auto server = test::start_origin_server(test::PlayerAtStart::error_answer);
    HealingRun run(*server);
    // The error answer is taken for a failed load, and the checks go on meanwhile.
    const auto failed = recovery::player_missing_line(recovery::error_status_reason(503), 1);
    ASSERT_TRUE(wait_for_log(failed, 60s)) << log_text() << run.browser_log();
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(run.answered(), 0);
    const auto up_at = Clock::now();
    test::bring_player_up(*server);
    ASSERT_TRUE(run.wait_for_answers(1, 60s)) << log_text() << run.browser_log();
    const auto on_screen_after = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - up_at);
    std::printf("player on screen %lld s after its origin served again\n",
                static_cast<long long>(on_screen_after.count()));
    EXPECT_LE(on_screen_after, 30s);  // a bound for a loaded machine; a few seconds when quiet
    const auto log = log_text();
    EXPECT_NE(log.find("the player address answers again; loading the player in "), std::string::npos) << log;
    EXPECT_NE(log.find(recovery::player_back_line(1)), std::string::npos) << log;
}

// An outage of the player origin that outlives the content process: the player on screen and
// answering, its origin goes away, the renderers die meanwhile, and the start page comes back
// without the player (`why` it is missing) while the shell checks the player address.
void outage_outlives_the_content(test::PlayerDown how, const std::string& why) {
    auto server = test::start_origin_server();
    HealingRun run(*server);
    ASSERT_TRUE(run.wait_for_answers(1, 90s)) << run.created().error_text() << run.browser_log();
    const auto before = log_text().size();
    const auto since_outage = [&] { return log_text().substr(before); };
    test::take_player_down(*server, how);
    std::this_thread::sleep_for(2s);  // the player stays on screen through the start of the outage
    const auto renderers = run.renderers();
    ASSERT_FALSE(renderers.empty());
    signal_all(renderers, SIGKILL);

    ASSERT_TRUE(wait_for_log(recovery::player_missing_line(why, 1), 60s, before))
        << since_outage() << run.browser_log();
    // Several checks of the address, none answered: the player stays away while its origin does.
    std::this_thread::sleep_for(4s);
    EXPECT_EQ(run.answered(), 1);
    EXPECT_EQ(since_outage().find("the player address answers again"), std::string::npos) << since_outage();

    const auto up_at = Clock::now();
    test::bring_player_up(*server);
    ASSERT_TRUE(run.wait_for_answers(2, 30s)) << since_outage() << run.browser_log();
    const auto back_after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - up_at);
    std::printf("player back and answering %lld ms after its origin came back\n",
                static_cast<long long>(back_after.count()));
    const auto log = since_outage();
    EXPECT_NE(log.find("web content process ended ("), std::string::npos) << log;
    EXPECT_NE(log.find("the player address answers again; loading the player in "), std::string::npos) << log;
    EXPECT_NE(log.find(recovery::player_back_line(1)), std::string::npos) << log;
    EXPECT_TRUE(run.ran().ok()) << run.ran().error_text();
}

TEST_F(EngineHealsItself, ARefusingOriginThatOutlivesTheContentProcessGetsThePlayerBackOnceItServes) {
    outage_outlives_the_content(test::PlayerDown::refused, std::string(recovery::kErrorPageReason));
}

TEST_F(EngineHealsItself, AnErrorAnsweringOriginThatOutlivesTheContentProcessGetsThePlayerBackOnceItServes) {
    outage_outlives_the_content(test::PlayerDown::error_answer, recovery::error_status_reason(503));
}

TEST_F(EngineHealsItself, APageBusyForSecondsAtATimeIsLeftAlone) {
    auto server = test::start_origin_server();
    HealingRun run(*server, "/busy");
    ASSERT_TRUE(run.wait_for_answers(1, 90s)) << run.created().error_text() << run.browser_log();
    const auto before = log_text();
    // Five spells of 3 s: a probe waits up to that long each time.
    std::this_thread::sleep_for(16s);
    const auto after = log_text().substr(before.size());
    EXPECT_EQ(after.find("web content process has not answered"), std::string::npos) << after;
    EXPECT_EQ(after.find("web content process ended ("), std::string::npos) << after;
    std::lock_guard lock(g_reports->mutex);
    EXPECT_EQ(g_reports->loaded, 1) << "the busy page was loaded again";
}

TEST_F(EngineHealsItself, TooManyDeathsEndTheEngineWithAFailureSayingWhy) {
    auto server = test::start_origin_server();
    HealingRun run(*server);
    int kills = 0;
    for (int answered = 1; kills < 12; ++answered) {
        if (!run.wait_for_answers(answered, 90s)) break;
        // Reports of one death that arrive close together count once: keep the deaths apart.
        std::this_thread::sleep_for(recovery::kSameDeath + 500ms);
        signal_all(run.renderers(), SIGKILL);
        ++kills;
    }
    ASSERT_TRUE(run.wait_for_end(60s)) << run.browser_log();
    EXPECT_EQ(kills, static_cast<int>(recovery::kMaxContentDeaths) + 1);
    ASSERT_FALSE(run.ran().ok());
    EXPECT_EQ(run.ran().error_text(), recovery::escalation_text(recovery::kMaxContentDeaths + 1));
}

}  // namespace
}  // namespace glow::devtools
