#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/call.hpp"
#include "core/config.hpp"
#include "core/result.hpp"

// The web engine as the shell sees it: one native window per configured window, the local origin
// that serves the embedded page, page calls in, answers out, and the event loop. WebKitGTK runs
// in process (gtk/); the Windows engine drives Edge out of process. The bridge knows only this.
namespace glow::shell {

// Sends the answer to one call back to the calling frame. Callable from any thread; the engine
// delivers it on its own thread. Only the first answer counts. An engine whose channel is dropped
// unanswered settles the page's promise with a failure rather than leaving it pending forever.
using AnswerChannel = std::function<void(Answer)>;

struct Call {
    std::string name;  // exactly as the page sent it
    Payload payload;
    Caller caller;  // filled in by the engine from what it observed
    AnswerChannel answer;
};

struct LocalResponse {
    int status = 200;  // 200 or 404
    std::string mime_type;
    std::string body;
};

// What the shell hands the engine before the loop starts. Every callback runs on the engine's
// main thread.
struct EngineHooks {
    // Serves a path under the local origin (query and fragment stripped or not: the handler copes).
    std::function<LocalResponse(std::string_view path)> serve_local;
    // One incoming page call; must not block.
    std::function<void(Call)> on_call;
    // Runs once when the loop is ready, before anything else happens in it.
    std::function<void()> on_ready;
    // Page-side script added to every frame of every page before the page's own scripts. It may
    // rely on the engine's transport primitive, installed before it in the same frame:
    //   window.__glowmere_ipc(name: string, kind: "json" | "bytes", body: string | Uint8Array)
    //     -> Promise<{ok: boolean, value: any}>
    // which settles once with the call's answer (value is the success value or failure text).
    std::string init_script;
};

class Engine {
public:
    virtual ~Engine() = default;
    Engine() = default;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The serialised origin of pages under the local origin ("scheme://host"); the same on every
    // run. A call whose caller origin equals it is local.
    [[nodiscard]] virtual std::string local_origin() const = 0;

    // Creates a configured window with its web view showing `window.start_page` under the local
    // origin. Main thread, from on_ready. A failure text describes what could not be created.
    virtual Status create_window(const config::Window& window) = 0;

    // Runs the event loop until the last window is closed or quit() is called. Calls on_ready once
    // the loop runs. A failure means the loop could not start.
    virtual Status run() = 0;

    // Ends the loop; safe from any thread.
    virtual void quit() = 0;
};

// The engine of this platform for the built-in configuration. Failure: the engine cannot start
// (no display, no runtime); its text says why.
Result<std::unique_ptr<Engine>> make_engine(const config::Config& config, EngineHooks hooks);

}  // namespace glow::shell
