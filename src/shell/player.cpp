#include "shell/player.hpp"

#include <atomic>
#include <csignal>
#include <optional>
#include <string>

#include "core/assets.hpp"
#include "core/autostart_record.hpp"
#include "core/config.hpp"
#include "core/embedded_blob.hpp"
#include "platform/self_process.hpp"
#include "platform/sized_thread.hpp"
#include "platform/status_lines.hpp"
#include "platform/stop_requests.hpp"
#ifdef _WIN32
#include "platform/windows_process.hpp"
#endif
#include "shell/bridge.hpp"
#include "shell/engine.hpp"
#include "shell/plugins.hpp"
#include "shell/runtime.hpp"
#include "shell/setup_step.hpp"
#include "shell/test_hooks.hpp"

namespace glow::embedded {
extern const Blob bridge_js;
extern const Blob opener_js;
}  // namespace glow::embedded

namespace glow::shell {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
constexpr int kFatalExit = 101;

std::string blob_text(const embedded::Blob& blob) {
    return {reinterpret_cast<const char*>(blob.data), blob.size};
}

// Everything compiled in that the engine needs, checked once before the loop starts.
struct BuiltContext {
    const config::Config* config = nullptr;
    std::string init_script;  // the bridge's page-side function, then the opener's link handling
};

Result<BuiltContext> build_context() {
    const auto& config = config::builtin();
    if (config.windows.empty()) return make_error("the configuration has no window");
    // The start page is served from the compressed copy on every request; a corrupt copy is found
    // here, not by a blank window.
    if (auto page = assets::serve("/index.html"); !page) return page.error();
    return BuiltContext{&config, blob_text(embedded::bridge_js) + "\n" + blob_text(embedded::opener_js)};
}

LocalResponse serve_local(std::string_view path) {
    auto served = assets::serve(path);
    if (!served) return LocalResponse{404, "text/plain", served.error_text()};
    return LocalResponse{200, std::string(served->mime_type), std::move(served->body)};
}

std::vector<std::string> without_program_name(std::vector<std::string> arguments) {
    if (!arguments.empty()) arguments.erase(arguments.begin());
    return arguments;
}

}  // namespace

int run_player() {
#ifdef _WIN32
    platform::end_at_once_on_faults();
#else
    // A reader that goes away (a browser that ends while a command is on its way, a closed output
    // pipe) is an error the shell reports, never a signal that kills it. Every child the shell
    // starts gets the default back.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    const auto arguments = platform::process_arguments();

    // Built with the shell, before the setup step: the product name, this executable, no arguments.
    const auto& identity = config::builtin().identity;
    auto executable = platform::executable_path();
    const platform::AutostartEntry autostart{
        std::string(identity.product_name), executable ? *executable : std::filesystem::path{}, {}};

    // An installer's login step (or its setup program) writes what this start would write, for the
    // user it runs as, and nothing else runs: no window, no supervisor.
    if (autostart::registration_only(arguments))
        return refresh_autostart(autostart, platform::stdio_status_lines()) ? 0 : kFatalExit;
#ifdef _WIN32
    platform::keep_display_awake();
#endif

    std::optional<Result<BuiltContext>> built;
    {
        auto thread = platform::SizedThread::start(kContextStackBytes, [&built] { built = build_context(); });
        if (!thread) {
            platform::write_error_line("unable to create thread with 8MiB stack: " + thread.error_text() +
                                       "\n");
            return kFatalExit;
        }
        thread->join();
    }
    if (!built || !*built) {
        platform::write_error_line("error while building the built-in context" +
                                   (built ? ": " + built->error_text() : std::string()) + "\n");
        return kFatalExit;
    }
    const BuiltContext context = std::move(*built).value();
    const auto& config = *context.config;

    Runtime runtime;
    std::atomic<bool> restarting{false};
    bool setup_failed = false;
    Engine* engine = nullptr;
    std::optional<Bridge> bridge;

    EngineHooks hooks;
    hooks.serve_local = serve_local;
    hooks.init_script = context.init_script;
    hooks.on_call = [&bridge](Call call) {
        // The test variant answers its own made-up calls, on every engine.
        if (auto answer = test_hook_answer(call.name, call.payload)) {
            call.answer(std::move(*answer));
            return;
        }
        bridge->dispatch(std::move(call));
    };
    hooks.on_ready = [&] {
        for (const auto& window : config.windows) {
            if (!window.create_at_startup) continue;
            if (auto created = engine->create_window(window); !created) {
                platform::write_error_line("Failed to setup app: " + created.error_text() + "\n");
                setup_failed = true;
                engine->quit();
                return;
            }
        }
        run_setup_step(SetupContext{
            arguments,
            autostart,
            runtime.workers(),
            [&restarting, &engine] {
                restarting = true;
                engine->quit();
            },
        });
    };

    auto made = make_engine(config, std::move(hooks));
    if (!made) {
        platform::write_error_line("error while running the shell: " + made.error_text() + "\n");
        return kFatalExit;
    }
    std::unique_ptr<Engine> owned = std::move(made).value();
    engine = owned.get();
    bridge.emplace(config, engine->local_origin(), runtime, device_commands(),
                   plugins_in_order(config.plugins, autostart));

    std::optional<platform::StopRequests> stop_requests;
    stop_requests.emplace([engine](const std::string& what) {
        // A normal end, as a closed window is: the supervisor stops on its exit code 0.
        platform::write_output_line("asked to stop (" + what + "); ending\n");
        engine->quit();
    });
    const auto ran = engine->run();
    runtime.shutdown();
    stop_requests.reset();  // before the engine it calls goes
    owned.reset();
    if (!ran) {
        platform::write_error_line("error while running the shell: " + ran.error_text() + "\n");
        return kFatalExit;
    }
    if (setup_failed) return kFatalExit;
    if (restarting) {
        // The successor's start is all that is left to do; its failure changes nothing here.
        (void)platform::relaunch_self(without_program_name(arguments));
    }
    return 0;
}

}  // namespace glow::shell
