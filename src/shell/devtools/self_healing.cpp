#include "shell/devtools/self_healing.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "core/acl.hpp"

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
      check_timer_(executor_),
      return_timer_(executor_),
      jitter_source_(
          static_cast<std::minstd_rand::result_type>(Clock::now().time_since_epoch().count() & 0x7fffffff)) {}

Json SelfHealing::fetch_pattern(const config::PlayerAddress& player) {
    return {{"urlPattern", acl::serialise(acl::player_origin(player)) + "/*"},
            {"resourceType", "Document"},
            {"requestStage", "Response"}};
}

double SelfHealing::draw() {
    return std::uniform_real_distribution<double>(0.0, 1.0)(jitter_source_);
}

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
    } else if (event.method == "Page.frameAttached") {
        if (event.session_id == page_session_ && !top_frame_.empty() &&
            string_field(params, "parentFrameId") == top_frame_) {
            player_frame_ = string_field(params, "frameId");
        }
    } else if (event.method == "Fetch.requestPaused") {
        if (params.contains("responseStatusCode") || params.contains("responseErrorReason"))
            on_response_paused(event);
    }
}

// The answer for a document of the player origin, its head in. An error answer for the start
// page's frame never reaches the screen: it is answered with "no content" instead, which leaves the
// frame as it was, and it counts as the player not loaded. Anything else goes on unchanged.
void SelfHealing::on_response_paused(const Event& event) {
    const auto& params = event.params;
    const auto request_id = string_field(params, "requestId");
    const auto status =
        params.contains("responseStatusCode") && params["responseStatusCode"].is_number_integer()
            ? params["responseStatusCode"].get<int>()
            : 0;
    const bool ours = !player_frame_.empty() && string_field(params, "frameId") == player_frame_;
    if (!ours || !recovery::is_error_status(status) || gave_up_) {
        host_.client->send("Fetch.continueRequest", {{"requestId", request_id}}, event.session_id);
        return;
    }
    host_.client->send("Fetch.fulfillRequest",
                       {{"requestId", request_id}, {"responseCode", 204}, {"body", ""}}, event.session_id);
    player_shown_ = false;
    player_missing(recovery::error_status_reason(status));
}

void SelfHealing::on_attached(const Event& event) {
    const auto& params = event.params;
    const auto& info = params.value("targetInfo", Json::object());
    const auto type = string_field(info, "type");
    if (type != "page" && type != "iframe") return;
    const auto session = string_field(params, "sessionId");
    if (session.empty()) return;
    sessions_[session] = Target{string_field(info, "targetId"), std::nullopt, false};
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
            // The start page is up again: the player has kPlayerLoadAllowance to appear in it
            // (while it is away, the checks of its address bring it instead).
            player_shown_ = false;
            if (!returns_.is_away()) arm_load_deadline();
        }
        return;
    }
    if (parent != top_frame_) return;  // frames inside the player are the player's business
    player_frame_ = string_field(frame, "id");
    switch (recovery::classify_frame_document(host_.player, url, string_field(frame, "securityOrigin"),
                                              string_field(frame, "unreachableUrl"))) {
        case recovery::FrameDocument::player:
            player_back();
            break;
        case recovery::FrameDocument::error_page:
            player_shown_ = false;
            // The error page's text does not stay on screen: the frame is emptied.
            host_.client->send("Page.navigate", {{"url", "about:blank"}, {"frameId", player_frame_}},
                               event.session_id);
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

void SelfHealing::player_back() {
    player_shown_ = true;
    load_deadline_.cancel();
    check_timer_.cancel();
    return_timer_.cancel();
    ++check_generation_;
    check_in_flight_ = false;
    if (returns_.is_away()) (void)returns_.checked(true, monotonic_now(), 0.0);
    show_away_background(false);
    const unsigned failures = watch_.failed_attempts();
    if (watch_.player_loaded()) host_.report(recovery::player_back_line(failures));
}

// The start page stays without the player, on a dark background, and the player address is
// checked until it answers.
void SelfHealing::player_missing(const std::string& why) {
    if (gave_up_ || returns_.is_away()) return;
    load_deadline_.cancel();
    return_timer_.cancel();
    watch_.attempt_failed();
    host_.report(recovery::player_missing_line(why, watch_.failed_attempts()));
    show_away_background(true);
    const auto first = returns_.away(monotonic_now(), draw());
    if (!check_in_flight_) arm_check(first);
}

void SelfHealing::show_away_background(bool away) {
    if (page_session_.empty()) return;
    Json params = Json::object();
    if (away) params["color"] = {{"r", 0}, {"g", 0}, {"b", 0}, {"a", 1}};
    host_.client->send("Emulation.setDefaultBackgroundColorOverride", std::move(params), page_session_);
}

void SelfHealing::arm_check(recovery::Millis delay) {
    check_timer_.expires_after(delay);
    check_timer_.async_wait([weak = weak_from_this()](const asio::error_code& error) {
        auto self = weak.lock();
        if (error || !self || self->gave_up_ || !self->returns_.is_away()) return;
        asio::co_spawn(self->executor_, self->check(), asio::detached);
    });
}

// The check is a request of the browser's own for the player address, through the page's network
// context (its proxy, certificates and cookies), with no page to show it in.
asio::awaitable<void> SelfHealing::check() {
    auto self = shared_from_this();
    if (page_session_.empty() || top_frame_.empty() || host_.client->closed()) {
        arm_check(recovery::check_wait(returns_.failed_checks(), draw()));
        co_return;
    }
    check_in_flight_ = true;
    const unsigned generation = ++check_generation_;
    // Whichever comes first, the answer or the timeout, ends the check.
    asio::steady_timer timeout(executor_, recovery::kCheckTimeout);
    timeout.async_wait([weak = weak_from_this(), generation](const asio::error_code& error) {
        auto alive = weak.lock();
        if (error || !alive || alive->check_generation_ != generation) return;
        ++alive->check_generation_;
        alive->check_ended(false);
    });
    Json options{{"disableCache", true}, {"includeCredentials", true}};
    Json params{{"frameId", top_frame_},
                {"url", acl::serialise(acl::player_origin(host_.player)) + "/"},
                {"options", std::move(options)}};
    auto loaded =
        co_await host_.client->call("Network.loadNetworkResource", std::move(params), page_session_);
    timeout.cancel();
    if (check_generation_ != generation) co_return;  // timed out, or the player came back meanwhile
    ++check_generation_;
    int status = 0;
    if (loaded) {
        const auto resource = loaded->value("resource", Json::object());
        if (resource.contains("httpStatusCode") && resource["httpStatusCode"].is_number_integer())
            status = resource["httpStatusCode"].get<int>();
    }
    check_ended(recovery::check_answered(status));
}

void SelfHealing::check_ended(bool answered) {
    check_in_flight_ = false;
    if (gave_up_ || !returns_.is_away()) return;
    const auto next = returns_.checked(answered, monotonic_now(), draw());
    if (!next.load) {
        arm_check(next.delay);
        return;
    }
    host_.report(answered ? recovery::player_address_back_line(next.delay) : recovery::away_retry_line());
    return_timer_.expires_after(next.delay);
    return_timer_.async_wait([weak = weak_from_this()](const asio::error_code& error) {
        auto self = weak.lock();
        if (!error && self && !self->player_shown_) self->show_start_page();
    });
}

void SelfHealing::content_ended(const std::string& reason) {
    const auto verdict = deaths_.reported(monotonic_now());
    if (!verdict.counted) return;  // another report of the death being repaired
    if (verdict.escalate) {
        gave_up_ = true;
        load_deadline_.cancel();
        check_timer_.cancel();
        return_timer_.cancel();
        host_.give_up(recovery::escalation_text(deaths_.in_window()));
        return;
    }
    host_.report(recovery::content_ended_line(reason));
    restart_probes();
    // A return under way is overtaken: the start page comes now. Checks of an away player go on.
    return_timer_.cancel();
    player_shown_ = false;
    show_start_page();
}

void SelfHealing::show_start_page() {
    if (page_session_.empty() || gave_up_) return;
    // Should the start page not even commit, the deadline brings the next attempt.
    if (!returns_.is_away()) arm_load_deadline();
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
        std::optional<recovery::Millis> hung_for;
        for (auto& [session, target] : sessions_) {
            const auto limit = recovery::unresponsive_limit(target.answered);
            if (!target.probe_sent) {
                target.probe_sent = now;
                asio::co_spawn(executor_, probe(session, now), asio::detached);
            } else if (now - *target.probe_sent >= limit) {
                hung_for = limit;
            }
        }
        if (hung_for && !ending_hung_content_) co_await end_hung_content(*hung_for);
    }
}

asio::awaitable<void> SelfHealing::probe(std::string session, Clock::time_point sent) {
    auto self = shared_from_this();
    // Any answer, an error included, shows that the process still handles its messages.
    Json params{{"expression", "0"}, {"returnByValue", true}};
    (void)co_await host_.client->call("Runtime.evaluate", std::move(params), session);
    // A probe of content that has ended since says nothing about its successor.
    if (const auto found = sessions_.find(session);
        found != sessions_.end() && found->second.probe_sent == sent) {
        found->second.probe_sent.reset();
        found->second.answered = true;
    }
}

void SelfHealing::restart_probes() {
    for (auto& [session, target] : sessions_) {
        target.probe_sent.reset();
        target.answered = false;
    }
}

asio::awaitable<void> SelfHealing::end_hung_content(recovery::Millis limit) {
    auto self = shared_from_this();
    ending_hung_content_ = true;
    host_.report(recovery::unresponsive_line(limit));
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
    restart_probes();
    if (!ended_any) {
        // Nothing to end from outside: ask the page's renderer to crash, and load the start page.
        if (!page_session_.empty()) host_.client->send("Page.crash", Json::object(), page_session_);
        show_start_page();
    }
    ending_hung_content_ = false;
}

}  // namespace glow::devtools
