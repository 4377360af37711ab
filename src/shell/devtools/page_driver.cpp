#include "shell/devtools/page_driver.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <atomic>

#include "core/base64.hpp"
#include "core/json_string.hpp"
#include "shell/devtools/local_network.hpp"
#include "shell/devtools/persistent_storage.hpp"

// GCC 12 reports Asio's coroutine frame allocator as mismatched new/delete (a false positive: the
// frame's own operator new and delete are a pair).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace glow::devtools {
namespace {

// Auto-attach to pages and frames only; the browser's own UI targets are none of our business.
Json attach_filter() {
    return Json::array({{{"type", "page"}}, {{"type", "iframe"}}});
}

Json auto_attach_params() {
    return {{"autoAttach", true},
            {"waitForDebuggerOnStart", true},
            {"flatten", true},
            {"filter", attach_filter()}};
}

// The answer channel's shared state: answered at most once; dropped unanswered, the page still gets
// a failure instead of a promise that never settles.
struct AnswerState {
    std::weak_ptr<PageDriver> driver;
    std::shared_ptr<Mailbox> mailbox;
    std::string session;
    std::int64_t context = 0;
    std::int64_t call_id = 0;
    std::atomic<bool> answered{false};

    void send(const Answer& answer) {
        if (answered.exchange(true)) return;
        mailbox->post([driver = driver, session = session, context = context, call_id = call_id, answer] {
            if (auto alive = driver.lock()) alive->deliver(session, context, call_id, answer);
        });
    }
    ~AnswerState() { send(failure_answer("the call ended without an answer")); }
};

}  // namespace

std::string settle_params(std::int64_t context, std::int64_t call_id, const Answer& answer) {
    // The answer's JSON text goes in as a string literal (the JSON string form is one in script
    // too), so whatever it holds it stays one string, which the transport parses. An expression
    // costs the browser half of what a call argument does: the inspector turns an argument back
    // into script text and compiles that anyway, after converting it twice.
    std::string expression;
    expression.reserve(answer.json.size() + 128);
    expression += "typeof window.__glowmere_settle === 'function' && window.__glowmere_settle(";
    expression += std::to_string(call_id);
    expression += answer.ok ? ", true, " : ", false, ";
    append_json_string(expression, answer.json);
    expression += ")";

    std::string params;
    params.reserve(expression.size() + 128);
    params += "{\"awaitPromise\":false,\"contextId\":";
    params += std::to_string(context);
    params += ",\"expression\":";
    append_json_string(params, expression);
    params += ",\"returnByValue\":true}";
    return params;
}

std::optional<std::string> unsettled_reason(const Result<Json>& reply) {
    if (!reply) return reply.error_text();
    const auto details = reply->find("exceptionDetails");
    if (details == reply->end() || !details->is_object()) return std::nullopt;
    // The exception's description starts with its one-line summary ("RangeError: Invalid string
    // length"); the stack after it means nothing to the page.
    const auto exception = details->value("exception", Json::object());
    std::string text = exception.is_object() ? exception.value("description", "") : std::string();
    if (text.empty()) text = details->value("text", "");
    text = text.substr(0, text.find('\n'));
    return text.empty() ? std::string("the page's script failed") : text;
}

void Mailbox::post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    if (executor_) asio::post(*executor_, std::move(work));
}

void Mailbox::close() {
    std::lock_guard lock(mutex_);
    executor_.reset();
}

std::shared_ptr<PageDriver> PageDriver::create(asio::any_io_executor executor,
                                               std::shared_ptr<Mailbox> mailbox,
                                               std::shared_ptr<Client> client, DriverOptions options) {
    return std::shared_ptr<PageDriver>(
        new PageDriver(std::move(executor), std::move(mailbox), std::move(client), std::move(options)));
}

PageDriver::PageDriver(asio::any_io_executor executor, std::shared_ptr<Mailbox> mailbox,
                       std::shared_ptr<Client> client, DriverOptions options)
    : executor_(std::move(executor)),
      mailbox_(std::move(mailbox)),
      client_(std::move(client)),
      options_(std::move(options)) {}

asio::awaitable<Status> PageDriver::start() {
    co_await allow_local_network_for(*client_, options_.local_origin);
    co_await grant_persistent_storage(*client_, options_.local_origin, options_.player_origin);
    // Existing pages are attached too (the browser's first tab); each is set up in set_up_target.
    auto attached = co_await client_->call("Target.setAutoAttach", auto_attach_params());
    if (!attached) co_return attached.error();
    co_return ok_status();
}

void PageDriver::handle(const Event& event) {
    const auto& params = event.params;
    if (event.method == "Target.attachedToTarget") {
        const auto& info = params.value("targetInfo", Json::object());
        asio::co_spawn(executor_, set_up_target(params.value("sessionId", ""), info.value("type", "")),
                       asio::detached);
    } else if (event.method == "Runtime.executionContextCreated") {
        const auto& context = params.value("context", Json::object());
        const auto& aux = context.value("auxData", Json::object());
        // Only the page's own world can reach the binding; isolated worlds are left out.
        if (aux.value("isDefault", false) && context.contains("id") && context["id"].is_number_integer()) {
            context_origins_[{event.session_id, context["id"].get<std::int64_t>()}] =
                context.value("origin", "");
        }
    } else if (event.method == "Runtime.executionContextDestroyed") {
        if (params.contains("executionContextId") && params["executionContextId"].is_number_integer()) {
            context_origins_.erase({event.session_id, params["executionContextId"].get<std::int64_t>()});
        }
    } else if (event.method == "Runtime.executionContextsCleared") {
        std::erase_if(context_origins_,
                      [&](const auto& entry) { return entry.first.first == event.session_id; });
    } else if (event.method == "Target.detachedFromTarget") {
        const auto session = params.value("sessionId", "");
        std::erase_if(context_origins_, [&](const auto& entry) { return entry.first.first == session; });
    } else if (event.method == "Fetch.requestPaused") {
        on_request_paused(event);
    } else if (event.method == "Runtime.bindingCalled") {
        on_binding_called(event);
    }
}

asio::awaitable<void> PageDriver::set_up_target(std::string session, std::string type) {
    auto self = shared_from_this();
    // (Parameters are built outside the co_await expressions: GCC 12 miscompiles braced JSON
    // temporaries inside them.)
    Json binding{{"name", kBindingName}};
    Json script{{"source", options_.page_script}, {"runImmediately", true}};
    Json pattern{{"urlPattern", options_.local_origin + "/*"}, {"requestStage", "Request"}};
    Json patterns = Json::array({pattern});
    for (const auto& more : options_.fetch_patterns) patterns.push_back(more);
    Json fetch{{"patterns", std::move(patterns)}};
    Json children = auto_attach_params();
    Json navigate{{"url", options_.start_url}};

    // The target waits for us before running anything: the binding, the script and the local
    // origin are in place before its first document exists.
    (void)co_await client_->call("Runtime.addBinding", std::move(binding), session);
    // Scripts for new documents run only while the Page domain is on.
    (void)co_await client_->call("Page.enable", Json::object(), session);
    (void)co_await client_->call("Page.addScriptToEvaluateOnNewDocument", std::move(script), session);
    (void)co_await client_->call("Fetch.enable", std::move(fetch), session);
    (void)co_await client_->call("Runtime.enable", Json::object(), session);
    // Frames of other sites run in targets of their own, attached below this one.
    (void)co_await client_->call("Target.setAutoAttach", std::move(children), session);
    (void)co_await client_->call("Runtime.runIfWaitingForDebugger", Json::object(), session);
    if (type == "page" && !start_page_loaded_) {
        start_page_loaded_ = true;
        (void)co_await client_->call("Page.navigate", std::move(navigate), session);
    }
}

void PageDriver::on_request_paused(const Event& event) {
    const auto& params = event.params;
    if (params.contains("responseStatusCode") || params.contains("responseErrorReason")) return;
    const auto request_id = params.value("requestId", "");
    const auto url = params.value("request", Json::object()).value("url", "");
    const std::string prefix = options_.local_origin + "/";
    if (url.rfind(prefix, 0) != 0) {
        client_->send("Fetch.continueRequest", {{"requestId", request_id}}, event.session_id);
        return;
    }
    const auto response = options_.serve_local(std::string_view(url).substr(options_.local_origin.size()));
    std::string content_type = response.mime_type;
    if (content_type.rfind("text/", 0) == 0) content_type += "; charset=utf-8";
    client_->send("Fetch.fulfillRequest",
                  {{"requestId", request_id},
                   {"responseCode", response.status},
                   {"responseHeaders", Json::array({{{"name", "Content-Type"}, {"value", content_type}},
                                                    {{"name", "Cache-Control"}, {"value", "no-store"}}})},
                   {"body", base64_encode(response.body)}},
                  event.session_id);
}

void PageDriver::on_binding_called(const Event& event) {
    const auto& params = event.params;
    if (params.value("name", "") != kBindingName || !params.contains("executionContextId") ||
        !params["executionContextId"].is_number_integer()) {
        return;
    }
    const auto context = params["executionContextId"].get<std::int64_t>();
    const Json message = Json::parse(params.value("payload", ""), nullptr, false);
    if (!message.is_object() || !message.contains("id") || !message["id"].is_number_integer() ||
        !message.contains("name") || !message["name"].is_string()) {
        return;  // not from our transport: there is no call to answer
    }
    const auto call_id = message["id"].get<std::int64_t>();
    auto state = std::make_shared<AnswerState>();
    state->driver = weak_from_this();
    state->mailbox = mailbox_;
    state->session = event.session_id;
    state->context = context;
    state->call_id = call_id;

    shell::Call call;
    call.name = message["name"].get<std::string>();
    call.answer = [state](Answer answer) { state->send(answer); };
    // The origin is the browser's record of the calling context. A context we never saw created
    // (or of an isolated world) has no origin, which no permission accepts.
    if (const auto known = context_origins_.find({event.session_id, context});
        known != context_origins_.end()) {
        call.caller.origin = known->second;
    }
    call.caller.window_label = options_.window_label;
    call.caller.webview_label = options_.window_label;

    const auto kind = message.value("kind", "json");
    const auto body = message.contains("body") && message["body"].is_string()
                          ? message["body"].get<std::string>()
                          : std::string();
    if (kind == "bytes") {
        auto bytes = base64_decode(body);
        if (!bytes) {
            call.answer(failure_answer("the call's bytes payload is not valid Base64"));
            return;
        }
        call.payload = Payload{Payload::Kind::bytes, std::move(*bytes)};
    } else {
        call.payload = Payload{Payload::Kind::json, body};
    }
    options_.on_call(std::move(call));
}

void PageDriver::deliver(const std::string& session, std::int64_t context, std::int64_t call_id,
                         const Answer& answer) {
    asio::co_spawn(executor_, settle(session, context, call_id, settle_params(context, call_id, answer)),
                   asio::detached);
}

asio::awaitable<void> PageDriver::settle(std::string session, std::int64_t context, std::int64_t call_id,
                                         std::string params) {
    auto self = shared_from_this();
    auto reply = co_await client_->call_serialised("Runtime.evaluate", std::move(params), session);
    const auto reason = unsettled_reason(reply);
    if (!reason) co_return;
    // The call still waits: it ends with the reason instead, in a message small enough to get
    // through. Should that fail as well, the calling document is gone and nothing waits any more.
    auto failure =
        settle_params(context, call_id, failure_answer("the answer did not reach the page: " + *reason));
    (void)co_await client_->call_serialised("Runtime.evaluate", std::move(failure), session);
}

}  // namespace glow::devtools
