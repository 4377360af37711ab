// The DevTools engine end to end against Debian's chromium: the start page under the local origin,
// framed pages from an https player origin and a foreign origin, the bridge's permission decision
// on the origin the browser reports, argument errors, overlapping calls, and how the browser's end
// ends the engine.
#include <gtest/gtest.h>
#include <signal.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "chromium_harness.hpp"
#include "core/call_args.hpp"
#include "core/embedded_blob.hpp"
#include "origin_server.hpp"
#include "shell/bridge.hpp"
#include "shell/devtools/devtools_engine.hpp"

namespace glow::embedded {
extern const Blob bridge_js;
}

namespace glow::devtools {
namespace {

using Json = nlohmann::json;

// The start page of these tests: it frames both origins, runs a few calls of its own and hands
// every frame's results to the test through the "report" command.
std::string start_page(const test::OriginServer& server) {
    return R"(<!doctype html><html><head><meta charset="utf-8"><title>start</title></head><body>
<script>
window.addEventListener('message', (event) => { window.glowmere.invoke('report', event.data); });
(async () => {
  const outcome = async (name, args) => {
    try { return { ok: true, value: await window.glowmere.invoke(name, args) }; }
    catch (error) { return { ok: false, value: error }; }
  };
  const results = { echo: await outcome('echo', { n: 2 }), autostart: await outcome('plugin:autostart|enable', {}),
                    unreadable: await outcome('unreadable', {}) };
  window.glowmere.invoke('report', { role: 'local', origin: location.origin, results: results });
})();
</script>
<iframe src=")" +
           server.player_origin() +
           R"(/page?role=player"></iframe>
<iframe src=")" +
           server.foreign_origin() +
           R"(/page?role=foreign"></iframe>
</body></html>)";
}

// What the pages reported, by role, as the worker pool delivered it.
struct Reports {
    std::mutex mutex;
    std::map<std::string, Json> by_role;
    std::function<void()> on_all;
};
Reports* g_reports = nullptr;
std::atomic<bool> g_released{false};

Answer ok_json(const std::string& json) {
    return success_answer(json);
}

const std::vector<shell::CommandEntry>& test_commands() {
    static const std::vector<shell::CommandEntry> commands{
        {"echo",
         [](commands::Context, Payload payload) -> asio::awaitable<Answer> {
             co_return ok_json(payload.data);
         }},
        {"connect_to_wifi",
         [](commands::Context, Payload payload) -> asio::awaitable<Answer> {
             auto decoded = call_args::connect_to_wifi(payload);
             if (!decoded) co_return failure_answer(decoded.error_text());
             co_return ok_json("\"decoded\"");
         }},
        {"hold",
         [](commands::Context, Payload) -> asio::awaitable<Answer> {
             asio::steady_timer timer(co_await asio::this_coro::executor);
             for (int i = 0; i < 3000 && !g_released; ++i) {
                 timer.expires_after(std::chrono::milliseconds(10));
                 co_await timer.async_wait(asio::use_awaitable);
             }
             co_return g_released ? ok_json("\"held\"") : failure_answer("never released");
         }},
        {"release",
         [](commands::Context, Payload) -> asio::awaitable<Answer> {
             g_released = true;
             co_return ok_json("\"released\"");
         }},
        // A command whose answer is not the JSON text it should be.
        {"unreadable",
         [](commands::Context, Payload) -> asio::awaitable<Answer> { co_return ok_json("{\"cut\": "); }},
        {"report",
         [](commands::Context, Payload payload) -> asio::awaitable<Answer> {
             auto report = Json::parse(payload.data, nullptr, false);
             std::lock_guard lock(g_reports->mutex);
             if (report.is_object()) g_reports->by_role[report.value("role", "?")] = report;
             if (g_reports->by_role.size() == 3 && g_reports->on_all) g_reports->on_all();
             co_return ok_json("null");
         }},
    };
    return commands;
}

std::string bridge_script() {
    return {reinterpret_cast<const char*>(embedded::bridge_js.data), embedded::bridge_js.size};
}

class EngineAgainstChromium : public testing::Test {
protected:
    static void SetUpTestSuite() { server_ = test::start_origin_server().release(); }
    static void TearDownTestSuite() { delete server_; }

    // The player origin of this build is replaced by the test server's.
    struct TestConfig {
        explicit TestConfig(const test::OriginServer& server) : config(config::builtin()) {
            config.player.scheme = "https";
            config.player.host = "127.0.0.1";
            config.player.port = server.player_port;
        }
        config::Config config;
    };

    // The shipped engine, with trust in the test server's certificate. The player origin is on
    // loopback and the browser's local-network checks stay on: the engine itself lets its start
    // page frame it (local_network.hpp).
    static std::vector<std::string> test_arguments() {
        return {"--ignore-certificate-errors-spki-list=" + server_->spki};
    }

    static inline test::OriginServer* server_ = nullptr;
};

TEST_F(EngineAgainstChromium, FramedPagesCallWithTheOriginTheBrowserReports) {
    test::ChromiumRun run;  // only its folders: the engine starts the browser
    TestConfig test_config(*server_);
    const auto& config = test_config.config;
    Reports reports;
    g_reports = &reports;
    g_released = false;

    shell::Runtime runtime;
    std::unique_ptr<shell::Engine> engine;
    std::optional<shell::Bridge> bridge;
    std::vector<std::string> served_paths;
    Status created = ok_status();

    shell::EngineHooks hooks;
    const std::string page = start_page(*server_);
    hooks.serve_local = [&](std::string_view path) {
        served_paths.emplace_back(path);
        return shell::LocalResponse{200, "text/html", page};
    };
    hooks.on_call = [&](shell::Call call) { bridge->dispatch(std::move(call)); };
    hooks.on_ready = [&] {
        created = engine->create_window(config.windows.front());
        if (!created) engine->quit();
    };
    hooks.init_script = bridge_script();
    engine = test::shipped_chromium_engine(run, config, std::move(hooks), true, test_arguments());
    bridge.emplace(config, engine->local_origin(), runtime, test_commands(),
                   std::vector<shell::PluginOperation>{});
    reports.on_all = [&] { engine->quit(); };

    // Should a page never report, the run still ends and the checks below say what is missing.
    std::mutex guard_mutex;
    std::condition_variable guard_changed;
    bool ended = false;
    std::thread guard([&] {
        std::unique_lock lock(guard_mutex);
        if (!guard_changed.wait_for(lock, std::chrono::seconds(90), [&] { return ended; })) engine->quit();
    });
    const auto ran = engine->run();
    {
        std::lock_guard lock(guard_mutex);
        ended = true;
    }
    guard_changed.notify_all();
    guard.join();
    runtime.shutdown();

    ASSERT_TRUE(created.ok()) << created.error_text();
    EXPECT_TRUE(ran.ok()) << ran.error_text();
    ASSERT_FALSE(served_paths.empty());
    EXPECT_EQ(served_paths.front(), "/index.html");

    std::lock_guard lock(reports.mutex);
    ASSERT_EQ(reports.by_role.size(), 3u) << "reports from: " << [&] {
        std::string roles;
        for (const auto& [role, report] : reports.by_role) roles += role + " ";
        return roles + "\nbrowser log:\n" + test::read_file(test::shipped_browser_log(run));
    }();
    const auto outcome = [&](const std::string& role, const std::string& name) {
        return reports.by_role.at(role).at("results").at(name);
    };
    const auto refused = [](const std::string& name) {
        return Json{{"ok", false}, {"value", "Command " + name + " not allowed by ACL"}};
    };

    // The embedded page's own origin: local, so the autostart grant applies (no plugin is
    // registered in this bridge, so it ends as "not found" after the permission check).
    EXPECT_EQ(reports.by_role.at("local").at("origin"), std::string(kLocalOrigin));
    EXPECT_EQ(outcome("local", "echo"), (Json{{"ok", true}, {"value", {{"n", 2}}}}));
    EXPECT_EQ(outcome("local", "autostart"),
              (Json{{"ok", false}, {"value", "Command plugin:autostart|enable not found"}}));
    // An answer the page cannot read still ends its call, as a failure that says why.
    const auto unreadable = outcome("local", "unreadable");
    EXPECT_EQ(unreadable.at("ok"), false) << unreadable;
    EXPECT_EQ(unreadable.at("value").get<std::string>().rfind("the answer cannot be read: SyntaxError", 0),
              0u)
        << unreadable;

    // The player origin: device commands run, plugin operations are refused.
    EXPECT_EQ(reports.by_role.at("player").at("origin"), server_->player_origin());
    EXPECT_EQ(outcome("player", "echo"), (Json{{"ok", true}, {"value", {{"text", "h\u00e9llo"}, {"n", 1}}}}));
    EXPECT_EQ(outcome("player", "forged").at("ok"), true);
    EXPECT_EQ(outcome("player", "autostart"), refused("plugin:autostart|enable"));
    const auto ssid_number = outcome("player", "ssid_number");
    EXPECT_EQ(ssid_number.at("ok"), false);
    EXPECT_EQ(ssid_number.at("value").get<std::string>().rfind(
                  "invalid args `ssid` for command `connect_to_wifi`: invalid type: ", 0),
              0u)
        << ssid_number;
    EXPECT_EQ(outcome("player", "no_password"),
              (Json{{"ok", false},
                    {"value",
                     "invalid args `password` for command `connect_to_wifi`: command connect_to_wifi missing "
                     "required "
                     "key password"}}));
    EXPECT_EQ(outcome("player", "bytes"), (Json{{"ok", false},
                                                {"value",
                                                 "invalid args `ssid` for command `connect_to_wifi`: command "
                                                 "connect_to_wifi expected a value for "
                                                 "key ssid but the IPC call used a bytes payload"}}));
    // Both overlapping calls answered: "hold" could only finish because "release" ran meanwhile.
    EXPECT_EQ(outcome("player", "hold"), (Json{{"ok", true}, {"value", "held"}}));
    EXPECT_EQ(outcome("player", "release"), (Json{{"ok", true}, {"value", "released"}}));

    // A foreign origin is refused everything, whatever its arguments claim.
    EXPECT_EQ(reports.by_role.at("foreign").at("origin"), server_->foreign_origin());
    EXPECT_EQ(outcome("foreign", "echo"), refused("echo"));
    EXPECT_EQ(outcome("foreign", "forged"), refused("echo"));
    EXPECT_EQ(outcome("foreign", "autostart"), refused("plugin:autostart|enable"));
    EXPECT_EQ(outcome("foreign", "ssid_number"), refused("connect_to_wifi"));
    EXPECT_EQ(outcome("foreign", "hold"), refused("hold"));
}

}  // namespace
}  // namespace glow::devtools
