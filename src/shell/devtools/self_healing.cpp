#include "shell/devtools/self_healing.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

// GCC 12 reports Asio's coroutine frame allocator as mismatched new/delete (a false positive: the
// frame's own operator new and delete are a pair).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace glow::devtools {
namespace {

constexpr auto kRenavigatePause = std::chrono::milliseconds(500);

recovery::Millis monotonic_now() {
    return std::chrono::duration_cast<recovery::Millis>(std::chrono::steady_clock::now().time_since_epoch());
}

std::string string_field(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

std::shared_ptr<SelfHealing> SelfHealing::create(asio::any_io_executor executor, SelfHealingHost host) {
    return std::shared_ptr<SelfHealing>(new SelfHealing(std::move(executor), std::move(host)));
}

SelfHealing::SelfHealing(asio::any_io_executor executor, SelfHealingHost host)
    : executor_(std::move(executor)),
      host_(std::move(host)),
      load_deadline_(executor_),
      retry_(executor_),
      jitter_source_(
          static_cast<std::minstd_rand::result_type>(Clock::now().time_since_epoch().count() & 0x7fffffff)) {}

void SelfHealing::start() {
    // Crash reports for every target at browser level, whichever frame's process ended.
    host_.client->send("Target.setDiscoverTargets", {{"discover", true}});
    asio::co_spawn(executor_, probe_loop(), asio::detached);
}

bool SelfHealing::ours(std::string_view target_id) const {
    for (const auto& [session, target] : sessions_) {
        if (target.target_id == target_id) return true;
    }
    return false;
}

void SelfHealing::handle(const Event& event) {
    if (gave_up_) return;
    const auto& params = event.params;
    if (event.method == "Target.attachedToTarget") {
        on_attached(event);
    } else if (event.method == "Target.detachedFromTarget") {
        sessions_.erase(string_field(params, "sessionId"));
    } else if (event.method == "Inspector.targetCrashed") {
        if (sessions_.contains(event.session_id)) content_ended("the browser reports the target crashed");
    } else if (event.method == "Target.targetCrashed") {
        if (ours(string_field(params, "targetId"))) {
            const auto status = string_field(params, "status");
            content_ended("renderer " + (status.empty() ? std::string("gone") : status));
        }
    } else if (event.method == "Page.frameNavigated") {
        if (sessions_.contains(event.session_id)) on_frame_navigated(event);
    }
}

void SelfHealing::on_attached(const Event& event) {
    const auto& params = event.params;
    const auto& info = params.value("targetInfo", Json::object());
    const auto type = string_field(info, "type");
    if (type != "page" && type != "iframe") return;
    const auto session = string_field(params, "sessionId");
    if (session.empty()) return;
    sessions_[session] = Target{string_field(info, "targetId"), std::nullopt};
    if (type == "page" && page_session_.empty()) page_session_ = session;
    // Crash reports on the target's own session as well.
    host_.client->send("Inspector.enable", Json::object(), session);
}

void SelfHealing::on_frame_navigated(const Event& event) {
    const auto& frame = event.params.value("frame", Json::object());
    const auto parent = string_field(frame, "parentId");
    const auto url = string_field(frame, "url");
    if (parent.empty()) {
        if (event.session_id != page_session_) return;
        top_frame_ = string_field(frame, "id");
        if (url.rfind(host_.start_url, 0) == 0) {
            // The start page is up again: the player has kPlayerLoadAllowance to appear in it.
            player_shown_ = false;
            arm_load_deadline();
        }
        return;
    }
    if (parent != top_frame_) return;  // frames inside the player are the player's business
    switch (recovery::classify_frame_document(host_.player, url, string_field(frame, "securityOrigin"),
                                              string_field(frame, "unreachableUrl"))) {
        case recovery::FrameDocument::player: {
            player_shown_ = true;
            load_deadline_.cancel();
            const unsigned failures = watch_.failed_attempts();
            if (watch_.player_loaded()) host_.report(recovery::player_back_line(failures));
            break;
        }
        case recovery::FrameDocument::error_page:
            player_shown_ = false;
            player_missing(std::string(recovery::kErrorPageReason));
            break;
        case recovery::FrameDocument::other:
            break;
    }
}

void SelfHealing::arm_load_deadline() {
    load_deadline_.expires_after(recovery::kPlayerLoadAllowance);
    load_deadline_.async_wait([weak = weak_from_this()](const asio::error_code& error) {
        auto self = weak.lock();
        if (error || !self || self->player_shown_) return;
        self->player_missing(recovery::not_loaded_reason(recovery::kPlayerLoadAllowance));
    });
}

void SelfHealing::player_missing(const std::string& why) {
    if (retry_pending_ || gave_up_) return;
    retry_pending_ = true;
    load_deadline_.cancel();
    const auto delay =
        watch_.attempt_failed(std::uniform_real_distribution<double>(0.0, 1.0)(jitter_source_));
    host_.report(recovery::player_missing_line(why, watch_.failed_attempts(), delay));
    retry_.expires_after(delay);
    retry_.async_wait([weak = weak_from_this()](const asio::error_code& error) {
        auto self = weak.lock();
        if (!self) return;
        self->retry_pending_ = false;
        if (!error && !self->player_shown_) self->show_start_page();
    });
}

void SelfHealing::content_ended(const std::string& reason) {
    const auto verdict = deaths_.reported(monotonic_now());
    if (!verdict.counted) return;  // another report of the death being repaired
    if (verdict.escalate) {
        gave_up_ = true;
        load_deadline_.cancel();
        retry_.cancel();
        host_.give_up(recovery::escalation_text(deaths_.in_window()));
        return;
    }
    host_.report(recovery::content_ended_line(reason));
    for (auto& [session, target] : sessions_) target.probe_sent.reset();
    // A repair under way for an unreachable player is overtaken: the start page comes now.
    retry_.cancel();
    player_shown_ = false;
    show_start_page();
}

void SelfHealing::show_start_page() {
    if (page_session_.empty() || gave_up_) return;
    // Should the start page not even commit, the deadline brings the next attempt.
    arm_load_deadline();
    asio::co_spawn(executor_, navigate(), asio::detached);
}

asio::awaitable<void> SelfHealing::navigate() {
    auto self = shared_from_this();
    std::string failure;
    // Right after a renderer's end the browser sometimes aborts the first navigation
    // (net::ERR_ABORTED); a second one shortly after takes.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0) {
            asio::steady_timer pause(executor_, kRenavigatePause);
            asio::error_code ignored;
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        }
        if (gave_up_ || host_.client->closed()) co_return;
        Json params{{"url", host_.start_url}};
        auto navigated = co_await host_.client->call("Page.navigate", std::move(params), page_session_);
        failure.clear();
        if (!navigated) {
            failure = navigated.error_text();
        } else if (const auto error = navigated->find("errorText");
                   error != navigated->end() && error->is_string()) {
            failure = error->get<std::string>();
        }
        if (failure.empty()) co_return;
    }
    if (!gave_up_ && !host_.client->closed()) player_missing("the start page did not load: " + failure);
}

asio::awaitable<void> SelfHealing::probe_loop() {
    auto self = shared_from_this();
    asio::steady_timer timer(executor_);
    while (!gave_up_ && !host_.client->closed()) {
        timer.expires_after(recovery::kProbeInterval);
        asio::error_code ignored;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        const auto now = Clock::now();
        bool hung = false;
        for (auto& [session, target] : sessions_) {
            if (!target.probe_sent) {
                target.probe_sent = now;
                asio::co_spawn(executor_, probe(session), asio::detached);
            } else if (now - *target.probe_sent >= recovery::kUnresponsiveLimit) {
                hung = true;
            }
        }
        if (hung && !ending_hung_content_) co_await end_hung_content();
    }
}

asio::awaitable<void> SelfHealing::probe(std::string session) {
    auto self = shared_from_this();
    // Any answer, an error included, shows that the process still handles its messages.
    Json params{{"expression", "0"}, {"returnByValue", true}};
    (void)co_await host_.client->call("Runtime.evaluate", std::move(params), session);
    if (const auto found = sessions_.find(session); found != sessions_.end())
        found->second.probe_sent.reset();
}

asio::awaitable<void> SelfHealing::end_hung_content() {
    auto self = shared_from_this();
    ending_hung_content_ = true;
    host_.report(recovery::unresponsive_line());
    // A stopped or looping renderer cannot act on a request to crash itself, so its process is
    // ended from outside. Which renderer hosts which frame is not reported; all of them host
    // nothing but this page, which is loaded again anyway. Their end is reported as a crash, and
    // the start page comes back from there.
    bool ended_any = false;
    if (auto processes = co_await host_.client->call("SystemInfo.getProcessInfo"); processes) {
        for (const auto& process : processes->value("processInfo", Json::array())) {
            if (process.is_object() && string_field(process, "type") == "renderer" &&
                process.contains("id") && process["id"].is_number_integer()) {
                host_.end_process(process["id"].get<long>());
                ended_any = true;
            }
        }
    }
    for (auto& [session, target] : sessions_) target.probe_sent.reset();
    if (!ended_any) {
        // Nothing to end from outside: ask the page's renderer to crash, and load the start page.
        if (!page_session_.empty()) host_.client->send("Page.crash", Json::object(), page_session_);
        show_start_page();
    }
    ending_hung_content_ = false;
}

}  // namespace glow::devtools
