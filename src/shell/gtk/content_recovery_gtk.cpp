#include "shell/gtk/content_recovery_gtk.hpp"

#include "core/embedded_blob.hpp"
#include "platform/status_lines.hpp"
#include "shell/gtk/content_processes.hpp"

#include <utility>

namespace glow::embedded {
extern const Blob gtk_player_loaded_js;
}

namespace glow::shell::gtk {
namespace {

// Monotonic, so a change of the wall clock cannot fake a hang or hide one. Microseconds are cut to
// whole milliseconds: 2500900 becomes 2500.
recovery::Millis now() {
    return recovery::Millis{g_get_monotonic_time() / 1000};
}

// A negative delay would wrap in the unsigned interval, -1 ms becoming about 49 days; it becomes 0
// instead, which fires on the next loop turn.
guint as_interval(recovery::Millis delay) {
    return delay.count() <= 0 ? 0U : static_cast<guint>(delay.count());
}

// A reason not listed here counts as a crash.
recovery::EndReason end_reason(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return recovery::EndReason::out_of_memory;
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            return recovery::EndReason::ended_by_shell;
        case WEBKIT_WEB_PROCESS_CRASHED:
            break;
    }
    return recovery::EndReason::crashed;
}

}  // namespace

ContentRecovery::ContentRecovery(Setup setup)
    : setup_(std::move(setup)), self_(std::make_shared<ContentRecovery*>(this)) {
    g_object_ref(setup_.web_view);
    terminated_handler_ = g_signal_connect(setup_.web_view, "web-process-terminated",
                                           G_CALLBACK(&ContentRecovery::on_terminated), this);
    load_failed_handler_ =
        g_signal_connect(setup_.web_view, "load-failed", G_CALLBACK(&ContentRecovery::on_load_failed), this);
    policy_handler_ = g_signal_connect(setup_.web_view, "decide-policy",
                                       G_CALLBACK(&ContentRecovery::on_decide_policy), this);
    load_changed_handler_ = g_signal_connect(setup_.web_view, "load-changed",
                                             G_CALLBACK(&ContentRecovery::on_load_changed), this);
    webkit_web_view_get_background_color(setup_.web_view, &default_background_);
    network_ = G_NETWORK_MONITOR(g_object_ref(g_network_monitor_get_default()));
    network_handler_ =
        g_signal_connect(network_, "network-changed", G_CALLBACK(&ContentRecovery::on_network_changed), this);

    const auto& blob = embedded::gtk_player_loaded_js;
    const std::string script(reinterpret_cast<const char*>(blob.data), blob.size);
    WebKitUserScript* loaded =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(setup_.web_view), loaded);
    webkit_user_script_unref(loaded);

    probe_source_ =
        g_timeout_add(as_interval(recovery::kProbeInterval), &ContentRecovery::on_probe_tick, this);
}

ContentRecovery::~ContentRecovery() {
    cancel_check();
    for (const guint source : {wait_source_, probe_source_, return_source_, check_source_}) {
        if (source != 0) g_source_remove(source);
    }
    g_signal_handler_disconnect(network_, network_handler_);
    g_object_unref(network_);
    // A destroyed web view (its window closed) has dropped every handler already.
    for (const gulong handler :
         {terminated_handler_, load_failed_handler_, policy_handler_, load_changed_handler_}) {
        if (g_signal_handler_is_connected(setup_.web_view, handler) != FALSE)
            g_signal_handler_disconnect(setup_.web_view, handler);
    }
    g_object_unref(setup_.web_view);
}

void ContentRecovery::show_start_page() {
    terminating_ = false;
    webkit_web_view_load_html(setup_.web_view, setup_.start_markup.c_str(), setup_.player_address.c_str());
    responsiveness_.restarted(now());
    // While the player is away its address is being checked: the frame may still find it sooner,
    // and an answer of the checks loads it anyway, so the load gets no wait of its own.
    if (returns_.is_away()) return;
    arm_wait(watch_.shown());
}

void ContentRecovery::document_loaded(std::string_view origin) {
    const auto parsed = acl::parse_origin(origin);
    if (!parsed || *parsed != setup_.player_origin) return;
    const unsigned failures = watch_.failed_attempts();
    if (watch_.player_loaded()) line(recovery::player_back_line(failures));
    if (!watch_.player_on_screen()) return;
    for (guint* source : {&wait_source_, &check_source_, &return_source_}) {
        if (*source != 0) g_source_remove(*source);
        *source = 0;
    }
    cancel_check();
    // The player's own load ends the absence, whatever the checks said.
    if (returns_.is_away()) (void)returns_.checked(true, now(), 0.0);
    show_away_background(false);
}

void ContentRecovery::arm_wait(recovery::Millis delay) {
    if (wait_source_ != 0) g_source_remove(wait_source_);
    armed_delay_ = delay;
    armed_generation_ = watch_.generation();
    wait_source_ = g_timeout_add(as_interval(delay), &ContentRecovery::on_wait_over, this);
}

gboolean ContentRecovery::on_wait_over(gpointer self) {
    auto* recovery = static_cast<ContentRecovery*>(self);
    recovery->wait_source_ = 0;
    if (recovery->watch_.wait_over(recovery->armed_generation_) == recovery::PlayerWatch::Step::player_away)
        recovery->player_away(recovery::not_loaded_reason(recovery->armed_delay_));
    return G_SOURCE_REMOVE;
}

// The failure is already counted. The start page stays (an empty frame on a dark background: an
// error answer never reached the screen, and a frame that could not load shows nothing), and the
// player address is checked until it answers.
void ContentRecovery::player_away(std::string_view why) {
    if (given_up_) return;
    if (wait_source_ != 0) g_source_remove(wait_source_);
    wait_source_ = 0;
    line(recovery::player_missing_line(why, watch_.failed_attempts()));
    show_away_background(true);
    if (return_source_ != 0) {
        // A load was about to start: the checks take over again.
        g_source_remove(return_source_);
        return_source_ = 0;
    }
    const auto first = returns_.away(now(), g_random_double());
    if (check_ == nullptr) arm_check(first);
}

void ContentRecovery::show_away_background(bool away) {
    static const GdkRGBA dark{0.0, 0.0, 0.0, 1.0};
    webkit_web_view_set_background_color(setup_.web_view, away ? &dark : &default_background_);
}

void ContentRecovery::arm_check(recovery::Millis delay) {
    if (check_source_ != 0) g_source_remove(check_source_);
    check_source_ = g_timeout_add(as_interval(delay), &ContentRecovery::on_check_due, this);
}

gboolean ContentRecovery::on_check_due(gpointer self) {
    auto* recovery = static_cast<ContentRecovery*>(self);
    recovery->check_source_ = 0;
    recovery->start_check();
    return G_SOURCE_REMOVE;
}

void ContentRecovery::on_network_changed(GNetworkMonitor* /*monitor*/, gboolean available, gpointer self) {
    auto* recovery = static_cast<ContentRecovery*>(self);
    if (available == FALSE || !recovery->returns_.check_now_on_network_change() ||
        recovery->check_ != nullptr)
        return;
    if (recovery->check_source_ != 0) g_source_remove(recovery->check_source_);
    recovery->check_source_ = 0;
    recovery->start_check();
}

// The check is a download of the player address through the web view's own network session (its
// proxy, its certificate decisions, its cookies), cancelled as soon as the answer's head is in:
// a request like the frame's, without a page.
//
// WebKit goes on using a download after it reported an answer or a failure, until it emits
// "finished" (which follows a failure and a cancellation alike). So nothing is done to the download
// from inside its own signals: they only note the outcome, which is acted on from the main loop;
// a download is cancelled only while still in flight, and the reference taken here is dropped only
// after "finished".
void ContentRecovery::start_check() {
    if (check_ != nullptr || given_up_) return;
    check_ = webkit_web_context_download_uri(webkit_web_view_get_context(setup_.web_view),
                                             setup_.player_address.c_str());
    check_in_flight_ = true;
    const auto on_response = +[](WebKitDownload* download, GParamSpec* /*property*/, gpointer self) {
        WebKitURIResponse* response = webkit_download_get_response(download);
        if (response == nullptr) return;
        static_cast<ContentRecovery*>(self)->check_outcome(
            download,
            recovery::check_answered(static_cast<int>(webkit_uri_response_get_status_code(response))));
    };
    const auto on_failed = +[](WebKitDownload* download, GError* /*error*/, gpointer self) {
        auto* recovery = static_cast<ContentRecovery*>(self);
        if (download == recovery->check_) recovery->check_in_flight_ = false;
        recovery->check_outcome(download, false);
    };
    const auto on_destination = +[](WebKitDownload* download, gchar* /*name*/, gpointer self) -> gboolean {
        WebKitURIResponse* response = webkit_download_get_response(download);
        const int status =
            response != nullptr ? static_cast<int>(webkit_uri_response_get_status_code(response)) : 0;
        static_cast<ContentRecovery*>(self)->check_outcome(download, recovery::check_answered(status));
        return TRUE;  // nothing is ever written: the download is cancelled before any data
    };
    const auto on_finished = +[](WebKitDownload* download, gpointer self) {
        auto* recovery = static_cast<ContentRecovery*>(self);
        if (download == recovery->check_) recovery->check_in_flight_ = false;
        recovery->check_outcome(download, false);
    };
    g_signal_connect(check_, "notify::response", G_CALLBACK(on_response), this);
    g_signal_connect(check_, "failed", G_CALLBACK(on_failed), this);
    g_signal_connect(check_, "decide-destination", G_CALLBACK(on_destination), this);
    g_signal_connect(check_, "finished", G_CALLBACK(on_finished), this);
    check_timeout_source_ =
        g_timeout_add(as_interval(recovery::kCheckTimeout), &ContentRecovery::on_check_timeout, this);
}

void ContentRecovery::on_check_finished(WebKitDownload* download, gpointer /*unused*/) {
    g_signal_handlers_disconnect_by_func(
        download, reinterpret_cast<gpointer>(&ContentRecovery::on_check_finished), nullptr);
    g_object_unref(download);
}

void ContentRecovery::check_outcome(WebKitDownload* download, bool answered) {
    if (download != check_ || outcome_source_ != 0) return;
    outcome_answered_ = answered;
    outcome_source_ = g_idle_add(&ContentRecovery::on_check_outcome, this);
}

gboolean ContentRecovery::on_check_outcome(gpointer self) {
    auto* recovery = static_cast<ContentRecovery*>(self);
    recovery->outcome_source_ = 0;
    recovery->check_ended(recovery->outcome_answered_);
    return G_SOURCE_REMOVE;
}

gboolean ContentRecovery::on_check_timeout(gpointer self) {
    auto* recovery = static_cast<ContentRecovery*>(self);
    recovery->check_timeout_source_ = 0;
    recovery->check_ended(false);
    return G_SOURCE_REMOVE;
}

// Never called from inside one of the download's own signals.
void ContentRecovery::cancel_check() {
    for (guint* source : {&check_timeout_source_, &outcome_source_}) {
        if (*source != 0) g_source_remove(*source);
        *source = 0;
    }
    if (check_ == nullptr) return;
    WebKitDownload* download = std::exchange(check_, nullptr);
    g_signal_handlers_disconnect_by_data(download, this);
    if (!std::exchange(check_in_flight_, false)) {
        g_object_unref(download);  // WebKit is done with it
        return;
    }
    // Its "finished" follows the cancellation, maybe only once the network process has answered.
    g_signal_connect(download, "finished", G_CALLBACK(&ContentRecovery::on_check_finished), nullptr);
    webkit_download_cancel(download);
}

void ContentRecovery::check_ended(bool answered) {
    cancel_check();
    if (!returns_.is_away()) return;
    const auto next = returns_.checked(answered, now(), g_random_double());
    if (!next.load) {
        arm_check(next.delay);
        return;
    }
    line(answered ? recovery::player_address_back_line(next.delay) : recovery::away_retry_line());
    if (return_source_ != 0) g_source_remove(return_source_);
    return_source_ = g_timeout_add(as_interval(next.delay), &ContentRecovery::on_return_due, this);
}

gboolean ContentRecovery::on_return_due(gpointer self) {
    auto* recovery = static_cast<ContentRecovery*>(self);
    recovery->return_source_ = 0;
    if (!recovery->given_up_ && !recovery->watch_.player_on_screen()) recovery->show_start_page();
    return G_SOURCE_REMOVE;
}

// Only the frame's own document matters here: the start page's is the shell's markup, and the
// player's subresources and inner frames are its own business. The frame's document arrives as a
// response decision that is not the main frame's; one from the player origin with an error status
// is refused, so the error page never replaces the frame's document, and it counts as a failed load.
// WebKit does not say which frame a decision is for: before the player is on screen the only frame
// is the start page's; once it is, only the player address itself (the frame reloaded) is taken
// for it, since the player's inner frames may answer errors of their own.
gboolean ContentRecovery::on_decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer self) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (webkit_response_policy_decision_is_main_frame_main_resource(response_decision) != FALSE) return FALSE;
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
    const int status = static_cast<int>(webkit_uri_response_get_status_code(response));
    if (!recovery::is_error_status(status)) return FALSE;
    auto* recovery = static_cast<ContentRecovery*>(self);
    const char* uri = webkit_uri_response_get_uri(response);
    const std::string_view address = uri != nullptr ? uri : "";
    if (!recovery::is_player_url(recovery->setup_.player_origin, address)) return FALSE;
    if (recovery->watch_.player_on_screen() && !recovery::is_root_url(address)) return FALSE;
    webkit_policy_decision_ignore(decision);
    if (recovery->given_up_ || recovery->returns_.is_away()) return TRUE;
    recovery->watch_.attempt_failed();
    recovery->player_away(recovery::error_status_reason(status));
    return TRUE;
}

void ContentRecovery::on_load_changed(WebKitWebView* /*view*/, WebKitLoadEvent event, gpointer /*self*/) {
    // A new content process exists once a load has committed: it, not the shell, is what the
    // kernel should end first when memory runs out.
    if (event == WEBKIT_LOAD_COMMITTED) mark_content_processes();
}

void ContentRecovery::on_terminated(WebKitWebView* /*view*/, WebKitWebProcessTerminationReason reason,
                                    gpointer self) {
    auto* recovery = static_cast<ContentRecovery*>(self);
    if (recovery->given_up_) return;
    // The dead process will not answer, and a probe left outstanding would block all later ones.
    recovery->probe_outstanding_ = false;
    if (recovery->deaths_.died(now())) {
        recovery->given_up_ = true;
        if (recovery->wait_source_ != 0) g_source_remove(recovery->wait_source_);
        recovery->wait_source_ = 0;
        recovery->setup_.give_up(recovery::escalation_text(recovery->deaths_.in_window()));
        return;
    }
    recovery->line(recovery::content_ended_line(end_reason(reason)));
    recovery->show_start_page();
}

gboolean ContentRecovery::on_load_failed(WebKitWebView* /*view*/, WebKitLoadEvent /*event*/, gchar* /*uri*/,
                                         GError* error, gpointer self) {
    // Loads that another load replaced, or that a policy decision stopped, are not failures.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT) ||
        g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_DESTINATION)) {
        return FALSE;
    }
    auto* recovery = static_cast<ContentRecovery*>(self);
    if (recovery->given_up_) return FALSE;
    // While away only the start page itself can fail here; it is not issued again in a loop.
    if (recovery->returns_.is_away()) return FALSE;
    recovery->watch_.attempt_failed();
    recovery->player_away(recovery::kErrorPageReason);
    // The engine's error page never stays: the start page comes back, with whatever its frame finds.
    recovery->return_source_ = g_idle_add(&ContentRecovery::on_return_due, recovery);
    return TRUE;
}

gboolean ContentRecovery::on_probe_tick(gpointer self) {
    auto* recovery = static_cast<ContentRecovery*>(self);
    if (recovery->given_up_) return G_SOURCE_CONTINUE;
    if (!recovery->terminating_ && recovery->responsiveness_.hung(now())) {
        recovery->line(recovery::unresponsive_line(recovery->responsiveness_.limit()));
        recovery->terminating_ = true;
        // web-process-terminated follows and shows the start page in a new process.
        webkit_web_view_terminate_web_process(recovery->setup_.web_view);
        return G_SOURCE_CONTINUE;
    }
    recovery->probe();
    return G_SOURCE_CONTINUE;
}

// The probe is a question about the editor state, answered by the content process's main thread
// (where the page's scripts run too) without touching the page. Unlike a script evaluation it
// needs no JavaScript context in this process.
void ContentRecovery::probe() {
    if (probe_outstanding_ || terminating_) return;
    probe_outstanding_ = true;
    last_probe_sent_ = now();
    auto* token = new ProbeToken{self_, last_probe_sent_};
    webkit_web_view_can_execute_editing_command(setup_.web_view, WEBKIT_EDITING_COMMAND_COPY, nullptr,
                                                &ContentRecovery::on_probe_answer, token);
}

void ContentRecovery::on_probe_answer(GObject* view, GAsyncResult* result, gpointer token) {
    const std::unique_ptr<ProbeToken> probe(static_cast<ProbeToken*>(token));
    GError* error = nullptr;
    (void)webkit_web_view_can_execute_editing_command_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (error != nullptr) g_error_free(error);  // an error is an answer too: the process replied
    const auto alive = probe->owner.lock();
    if (!alive) return;
    ContentRecovery* recovery = *alive;
    // A probe of a process that has ended may answer after the next probe was sent.
    if (probe->sent == recovery->last_probe_sent_) recovery->probe_outstanding_ = false;
    recovery->responsiveness_.answered(probe->sent, now());
}

void ContentRecovery::line(const std::string& text) const {
    static const auto lines = platform::stdio_status_lines();
    lines.err(text);
}

}  // namespace glow::shell::gtk
