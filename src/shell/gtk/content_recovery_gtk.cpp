/*
 * Turns WebKit signals, GLib timers and load reports into calls on three watch objects, and
 * carries out what they decide. Each showing of the start page arms a wait, which a load report
 * from the player's origin can cancel; a failed load replaces it with a retry, and both end in
 * on_wait_over(). A separate repeating timer probes the web process and terminates a hung one, so
 * that hangs and crashes meet in on_terminated(). Once given_up_ is set, that handler, load
 * failures and the probe timer do nothing more.
 */
#include "shell/gtk/content_recovery_gtk.hpp"

#include "core/embedded_blob.hpp"
#include "platform/status_lines.hpp"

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
    // Keeps the object valid for the destructor's handler checks even after the window has
    // destroyed the view.
    g_object_ref(setup_.web_view);
    terminated_handler_ = g_signal_connect(setup_.web_view, "web-process-terminated",
                                           G_CALLBACK(&ContentRecovery::on_terminated), this);
    load_failed_handler_ =
        g_signal_connect(setup_.web_view, "load-failed", G_CALLBACK(&ContentRecovery::on_load_failed), this);

    const auto& blob = embedded::gtk_player_loaded_js;
    // The blob carries its size, while WebKit expects a terminated string, hence the copy.
    const std::string script(reinterpret_cast<const char*>(blob.data), blob.size);
    // All frames, because the player runs in a frame of the start page; each document's report
    // arrives through document_loaded().
    WebKitUserScript* loaded =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(setup_.web_view), loaded);
    webkit_user_script_unref(loaded);

    probe_source_ =
        g_timeout_add(as_interval(recovery::kProbeInterval), &ContentRecovery::on_probe_tick, this);
}

ContentRecovery::~ContentRecovery() {
    // Both timers hold a bare pointer to this object, so neither may outlive it.
    if (wait_source_ != 0) g_source_remove(wait_source_);
    if (probe_source_ != 0) g_source_remove(probe_source_);
    // A destroyed web view (its window closed) has dropped every handler already.
    for (const gulong handler : {terminated_handler_, load_failed_handler_}) {
        if (g_signal_handler_is_connected(setup_.web_view, handler) != FALSE)
            g_signal_handler_disconnect(setup_.web_view, handler);
    }
    g_object_unref(setup_.web_view);
}

void ContentRecovery::show_start_page() {
    terminating_ = false;
    webkit_web_view_load_html(setup_.web_view, setup_.start_markup.c_str(), setup_.player_address.c_str());
    responsiveness_.restarted(now());
    // shown() runs before arm_wait() reads the generation, so the wait belongs to this showing.
    // Arming also drops a retry still pending from an earlier one.
    arm_wait(watch_.shown(g_random_double()), false);
}

// The script reports from every frame, so an origin that does not parse or is not the player's is
// ignored.
void ContentRecovery::document_loaded(std::string_view origin) {
    const auto parsed = acl::parse_origin(origin);
    if (!parsed || *parsed != setup_.player_origin) return;
    // Read before player_loaded(), so the line tells the count as it stood before this load was
    // recorded.
    const unsigned failures = watch_.failed_attempts();
    if (watch_.player_loaded()) line(recovery::player_back_line(failures));
    if (watch_.player_on_screen() && wait_source_ != 0) {
        g_source_remove(wait_source_);
        wait_source_ = 0;
    }
}

// One timer serves both kinds of wait, so at most one is pending; `retry` tells on_wait_over()
// which kind it was.
void ContentRecovery::arm_wait(recovery::Millis delay, bool retry) {
    if (wait_source_ != 0) g_source_remove(wait_source_);
    armed_delay_ = delay;
    armed_retry_ = retry;
    armed_generation_ = watch_.generation();
    wait_source_ = g_timeout_add(as_interval(delay), &ContentRecovery::on_wait_over, this);
}

gboolean ContentRecovery::on_wait_over(gpointer self) {
    auto* recovery = static_cast<ContentRecovery*>(self);
    // Cleared first: show_start_page() arms a new wait, which would otherwise try to remove this
    // running source.
    recovery->wait_source_ = 0;
    // A retry logs nothing here, since on_load_failed() wrote its line when the load failed.
    if (recovery->armed_retry_) {
        if (recovery->watch_.retry_due(recovery->armed_generation_) ==
            recovery::PlayerWatch::Step::show_start_page) {
            recovery->show_start_page();
        }
        return G_SOURCE_REMOVE;
    }
    if (recovery->watch_.wait_over(recovery->armed_generation_) ==
        recovery::PlayerWatch::Step::show_start_page) {
        // Written before the page is shown again, because that overwrites armed_delay_.
        recovery->line(recovery::player_missing_line(recovery::not_loaded_reason(recovery->armed_delay_),
                                                     recovery->watch_.failed_attempts()));
        recovery->show_start_page();
    }
    return G_SOURCE_REMOVE;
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
    // Cancelled loads were filtered out above, or a start page replacing a running load would
    // count as a failed attempt.
    if (recovery->given_up_) return FALSE;
    const auto delay = recovery->watch_.attempt_failed(g_random_double());
    recovery->line(
        recovery::player_missing_line(recovery::kErrorPageReason, recovery->watch_.failed_attempts(), delay));
    // Takes the place of the wait armed when the page was shown, so one failure is not reported
    // twice.
    recovery->arm_wait(delay, true);
    return FALSE;  // the engine's error page stays until then
}

gboolean ContentRecovery::on_probe_tick(gpointer self) {
    auto* recovery = static_cast<ContentRecovery*>(self);
    if (recovery->given_up_) return G_SOURCE_CONTINUE;
    // terminating_ stays set until the start page is shown again, so a hung process is terminated
    // once and not at every tick.
    if (!recovery->terminating_ && recovery->responsiveness_.hung(now())) {
        recovery->line(recovery::unresponsive_line());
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
    // One question at a time: a hung process leaves it open, and no answer reaches responsiveness_
    // until it ends.
    if (probe_outstanding_ || terminating_) return;
    probe_outstanding_ = true;
    // on_probe_answer() owns and frees this. The weak pointer expires with self_, so a late answer
    // finds no object.
    auto* token = new std::weak_ptr<ContentRecovery*>(self_);
    webkit_web_view_can_execute_editing_command(setup_.web_view, WEBKIT_EDITING_COMMAND_COPY, nullptr,
                                                &ContentRecovery::on_probe_answer, token);
}

void ContentRecovery::on_probe_answer(GObject* view, GAsyncResult* result, gpointer token) {
    std::unique_ptr<std::weak_ptr<ContentRecovery*>> weak(
        static_cast<std::weak_ptr<ContentRecovery*>*>(token));
    GError* error = nullptr;
    (void)webkit_web_view_can_execute_editing_command_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (error != nullptr) g_error_free(error);  // an error is an answer too: the process replied
    const auto alive = weak->lock();
    if (!alive) return;
    // Safe to use without a lock, as the answer arrives on the main thread, where this object is
    // also destroyed.
    ContentRecovery* recovery = *alive;
    recovery->probe_outstanding_ = false;
    recovery->responsiveness_.answered(now());
}

void ContentRecovery::line(const std::string& text) const {
    static const auto lines = platform::stdio_status_lines();
    lines.err(text);
}

}  // namespace glow::shell::gtk
