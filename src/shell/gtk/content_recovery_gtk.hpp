#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/acl.hpp"
#include "core/content_recovery.hpp"

// Keeps one web view's start page and player on screen: shows the start page (its markup with the
// player address as the document's address, so that the framed player is first-party and keeps
// its storage), shows it again when the content process dies or hangs, keeps error answers for
// the player's document off the screen, checks the player address while the player is away and
// loads the player as soon as it answers, and reports when so many content processes died that
// only a fresh shell will do. Main thread only.
namespace glow::shell::gtk {

class ContentRecovery {
public:
    struct Setup {
        WebKitWebView* web_view;
        std::string start_markup;    // the start page's bytes, unchanged
        std::string player_address;  // the document's address: the player address, with its slash
        acl::Origin player_origin;
        // Called once when the content process died too often; the shell should end.
        std::function<void(std::string reason)> give_up;
    };

    explicit ContentRecovery(Setup setup);
    ~ContentRecovery();
    ContentRecovery(const ContentRecovery&) = delete;
    ContentRecovery& operator=(const ContentRecovery&) = delete;

    // Issues the start page (never a reload: that would fetch the player address as the top page).
    void show_start_page();

    // A frame's document reported its load; `origin` is what WebKit wrote in the request's Origin
    // header, never anything the page said.
    void document_loaded(std::string_view origin);

    // The path of the IPC scheme that the page-side script posts to when a frame's document loaded.
    static constexpr std::string_view kLoadedPath = "/loaded";

private:
    static void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);
    static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error,
                                   gpointer self);
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static gboolean on_wait_over(gpointer self);
    static gboolean on_return_due(gpointer self);
    static gboolean on_check_due(gpointer self);
    static gboolean on_check_timeout(gpointer self);
    static gboolean on_check_outcome(gpointer self);
    static void on_check_finished(WebKitDownload* download, gpointer unused);
    static void on_network_changed(GNetworkMonitor* monitor, gboolean available, gpointer self);
    static gboolean on_probe_tick(gpointer self);
    static void on_probe_answer(GObject* view, GAsyncResult* result, gpointer token);

    void arm_wait(recovery::Millis delay);
    void player_away(std::string_view why);
    void arm_check(recovery::Millis delay);
    void start_check();
    void check_outcome(WebKitDownload* download, bool answered);
    void check_ended(bool answered);
    void cancel_check();
    void show_away_background(bool away);
    void probe();
    void line(const std::string& text) const;

    Setup setup_;
    recovery::PlayerWatch watch_;
    recovery::ReturnWatch returns_;
    recovery::ResponsivenessWatch responsiveness_;
    recovery::DeathCount deaths_;
    guint wait_source_ = 0;
    recovery::Millis armed_delay_{0};
    unsigned armed_generation_ = 0;
    guint return_source_ = 0;
    guint check_source_ = 0;
    guint check_timeout_source_ = 0;
    WebKitDownload* check_ = nullptr;  // the current check; its reference is dropped in "finished"
    bool check_in_flight_ = false;     // neither failed nor finished yet: cancelling it is still valid
    guint outcome_source_ = 0;         // the current check's outcome, acted on from the main loop
    bool outcome_answered_ = false;
    GdkRGBA default_background_{};
    GNetworkMonitor* network_ = nullptr;
    gulong network_handler_ = 0;
    gulong policy_handler_ = 0;
    gulong load_changed_handler_ = 0;
    guint probe_source_ = 0;
    bool probe_outstanding_ = false;
    recovery::Millis last_probe_sent_{-1};
    bool terminating_ = false;
    bool given_up_ = false;
    gulong terminated_handler_ = 0;
    gulong load_failed_handler_ = 0;
    // Probe answers may arrive after this object is gone; they hold only a weak reference.
    std::shared_ptr<ContentRecovery*> self_;
    struct ProbeToken {
        std::weak_ptr<ContentRecovery*> owner;
        recovery::Millis sent;
    };
};

}  // namespace glow::shell::gtk
