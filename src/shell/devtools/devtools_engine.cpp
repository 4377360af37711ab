#include "shell/devtools/devtools_engine.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <optional>

#include "core/acl.hpp"
#include "core/embedded_blob.hpp"
#include "platform/status_lines.hpp"
#include "shell/devtools/client.hpp"
#include "shell/devtools/page_driver.hpp"
#include "shell/devtools/self_healing.hpp"

namespace glow::embedded {
extern const Blob devtools_transport_js;
extern const Blob devtools_zoom_guard_js;
}  // namespace glow::embedded

namespace glow::devtools {
namespace {

using namespace std::chrono_literals;

// How long a browser asked to close, or one whose connection closed, may take to end before it is
// killed.
constexpr auto kCloseGrace = 10s;
constexpr auto kTendInterval = 500ms;

class DevtoolsEngine final : public shell::Engine {
public:
    // The player address is copied, so this engine does not need `config` for it after
    // construction.
    DevtoolsEngine(const config::Config& config, shell::EngineHooks hooks, BrowserLauncher launcher)
        : player_(config.player),
          hooks_(std::move(hooks)),
          launcher_(std::move(launcher)),
          mailbox_(std::make_shared<Mailbox>(io_.get_executor())) {}

    // Covers an engine dropped before its browser ended. Closing the client may still call the
    // handler given to start(), which uses `this` and the io_context, so it has to happen here
    // while the members exist.
    ~DevtoolsEngine() override {
        mailbox_->close();
        if (process_ && !exited_) process_->kill();
        if (client_) client_->close();
    }

    [[nodiscard]] std::string local_origin() const override { return std::string(kLocalOrigin); }

    Status create_window(const config::Window& window) override {
        if (process_) return make_error("this engine shows one window only");
        auto launched = launcher_(io_);
        if (!launched) return launched.error();
        window_ = &window;
        process_ = std::move(launched->process);
        client_ = Client::create(io_.get_executor(), std::move(launched->to_browser),
                                 std::move(launched->from_browser));

        const auto& transport = embedded::devtools_transport_js;
        const auto& zoom_guard = embedded::devtools_zoom_guard_js;
        DriverOptions options;
        options.local_origin = std::string(kLocalOrigin);
        options.player_origin = acl::serialise(acl::player_origin(player_));
        options.start_url = options.local_origin + "/" + std::string(window.start_page);
        options.page_script = std::string(reinterpret_cast<const char*>(transport.data), transport.size) +
                              "\n" +
                              std::string(reinterpret_cast<const char*>(zoom_guard.data), zoom_guard.size) +
                              "\n" + hooks_.init_script;
        options.window_label = std::string(window.label);
        options.serve_local = hooks_.serve_local;
        options.on_call = hooks_.on_call;
        options.fetch_patterns.push_back(SelfHealing::fetch_pattern(player_));
        const std::string start_url = options.start_url;
        driver_ = PageDriver::create(io_.get_executor(), mailbox_, client_, std::move(options));
        healing_ = SelfHealing::create(io_.get_executor(), healing_host(start_url));

        std::weak_ptr<PageDriver> driver = driver_;
        std::weak_ptr<SelfHealing> healing = healing_;
        client_->start(
            [driver, healing](const Event& event) {
                if (auto alive = driver.lock()) alive->handle(event);
                if (auto alive = healing.lock()) alive->handle(event);
            },
            [this](const std::string& why) {
                // The process watch decides what the end means: a closed window and a crash both
                // end the pipe, and the browser's exit follows. A browser that runs on without it
                // can no longer be driven or tended.
                asio::co_spawn(io_, end_undriven_browser(why), asio::detached);
            });
        healing_->start();
        asio::co_spawn(io_, drive(), asio::detached);
        asio::co_spawn(io_, watch_process(), asio::detached);
        asio::co_spawn(io_, tend_window(), asio::detached);
        return ok_status();
    }

    Status run() override {
        // The work guard keeps io_.run() from returning whenever nothing happens to be queued;
        // finish() removes it. `on_ready` is posted so that it runs inside the loop, not before
        // it.
        work_.emplace(io_.get_executor());
        if (hooks_.on_ready) asio::post(io_, hooks_.on_ready);
        io_.run();
        return outcome_;
    }

    void quit() override {
        // Posting makes this callable from another thread and leaves the flags to the loop's
        // thread. A quit posted before run() takes effect once the loop turns.
        asio::post(io_, [this] { begin_quit(); });
    }

private:
    SelfHealingHost healing_host(std::string start_url) {
        SelfHealingHost host;
        host.client = client_;
        host.player = player_;
        host.start_url = std::move(start_url);
        // Posted: the report that led here is still being handled.
        host.give_up = [this](std::string why) {
            asio::post(io_, [this, why = std::move(why)] { finish(make_error(why)); });
        };
        // After the browser has exited, its process ids may belong to other programs, so nothing
        // is ended then.
        host.end_process = [this](long pid) {
            if (process_ && !exited_) process_->end_child_process(pid);
        };
        host.report = [](std::string_view line) { platform::write_error_line(line); };
        return host;
    }

    asio::awaitable<void> drive() {
        auto started = co_await driver_->start();
        if (!started) finish(make_error("the browser cannot be driven: " + started.error_text()));
    }

    // Turns the browser's exit into the engine's outcome. On Linux a browser killed with SIGKILL
    // reports 128 + 9 = 137: a failure when nobody asked for the end, but success after quit(),
    // when close_browser() may have killed it. `exited_` is set before finish(), which must not
    // kill a process that is already gone.
    asio::awaitable<void> watch_process() {
        const long code = co_await process_->wait_exit(io_.get_executor());
        exited_ = true;
        if (quitting_ || code == 0) {
            finish(ok_status());  // asked to end, or the user closed the browser's window
        } else {
            finish(make_error("the browser ended abnormally (exit code " + std::to_string(code) + ")"));
        }
    }

    // Runs after the connection has closed. If the browser exits within the ten seconds,
    // watch_process() settles the outcome and this does nothing; otherwise finish() records the
    // failure and kills it. During a quit the killing is left to close_browser().
    asio::awaitable<void> end_undriven_browser(std::string why) {
        asio::steady_timer timer(io_, kCloseGrace);
        asio::error_code ignored;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        if (!finished_ && !exited_ && !quitting_) {
            finish(make_error("the browser runs on without its DevTools connection (" + why + ")"));
        }
    }

    asio::awaitable<void> tend_window() {
        asio::steady_timer timer(io_);
        while (!finished_ && !exited_) {
            process_->tend_window(*window_);
            timer.expires_after(kTendInterval);
            asio::error_code ignored;
            co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        }
    }

    // Repeated quits do nothing. `quitting_` is set before the browser is asked to close, so that
    // its exit counts as success whatever its code. Without a running browser there is nothing to
    // wait for and the engine ends at once.
    void begin_quit() {
        if (finished_ || quitting_) return;
        quitting_ = true;
        if (!process_ || exited_) {
            finish(ok_status());
            return;
        }
        asio::co_spawn(io_, close_browser(), asio::detached);
    }

    asio::awaitable<void> close_browser() {
        (void)co_await client_->call("Browser.close");
        asio::steady_timer timer(io_, kCloseGrace);
        asio::error_code ignored;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        if (!exited_) process_->kill();
    }

    // The first ending wins; later ones, such as the exit that follows a kill, change nothing. The
    // platform is asked for its account before the process is killed, and its text replaces the
    // engine's own. Success is reported only when the browser has gone or never started, so only a
    // failure has something to kill. Closing the client may spawn one more coroutine, which the
    // stopped loop does not run.
    void finish(Status status) {
        if (finished_) return;
        finished_ = true;
        outcome_ = std::move(status);
        if (!outcome_.ok() && process_) {
            if (auto account = process_->account_for_failure()) outcome_ = make_error(std::move(*account));
        }
        if (process_ && !exited_ && !outcome_.ok()) process_->kill();
        if (client_) client_->close();
        work_.reset();
        io_.stop();
    }

    config::PlayerAddress player_;
    shell::EngineHooks hooks_;
    BrowserLauncher launcher_;
    // Declared before the mailbox, client, driver and healing so that it is destroyed after them,
    // as asio objects need their context while they are destroyed. The hint 1 matches the single
    // thread that the client relies on.
    asio::io_context io_{1};
    std::shared_ptr<Mailbox> mailbox_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    const config::Window* window_ = nullptr;
    std::unique_ptr<BrowserProcess> process_;
    std::shared_ptr<Client> client_;
    std::shared_ptr<PageDriver> driver_;
    std::shared_ptr<SelfHealing> healing_;
    // Each of these three flags goes from false to true once and is not reset.
    bool quitting_ = false;
    bool exited_ = false;
    bool finished_ = false;
    Status outcome_ = ok_status();
};

}  // namespace

std::unique_ptr<shell::Engine> make_devtools_engine(const config::Config& config, shell::EngineHooks hooks,
                                                    BrowserLauncher launcher) {
    return std::make_unique<DevtoolsEngine>(config, std::move(hooks), std::move(launcher));
}

}  // namespace glow::devtools
