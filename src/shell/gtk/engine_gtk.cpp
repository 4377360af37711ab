// The WebKitGTK engine: GTK windows with one web view each, the local origin as the custom scheme
// "glowmere" (glowmere://localhost/…, plain, not secure), and page calls as POSTs to the custom
// scheme "glowmere-ipc", registered secure and CORS-enabled so that https frames may reach it.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/embedded_blob.hpp"
#include "core/start_line.hpp"
#include "platform/linux/x11_session.hpp"
#include "platform/status_lines.hpp"
#include "platform/user_folders.hpp"
#include "shell/engine.hpp"
#include "shell/engines_linux.hpp"
#include "shell/gtk/answer_collection_gtk.hpp"
#include "shell/gtk/content_recovery_gtk.hpp"
#include "shell/gtk/display_lost.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/owned_bytes.hpp"
#include "shell/gtk/rendering_path_gtk.hpp"
#include "shell/gtk/session_wayland.hpp"
#include "shell/gtk/test_hooks.hpp"
#include "shell/gtk/web_platform_gtk.hpp"
#include "shell/gtk/window_x11.hpp"

namespace glow::embedded {
extern const Blob gtk_transport_js;
}

namespace glow::shell {
namespace {

using gtk::GObjectPtr;

constexpr const char* kLocalScheme = "glowmere";
constexpr const char* kLocalOrigin = "glowmere://localhost";
constexpr const char* kIpcScheme = "glowmere-ipc";

std::string blob_text(const embedded::Blob& blob) {
    return {reinterpret_cast<const char*>(blob.data), blob.size};
}

// One call waiting for its answer. The request must be finished on the main thread; whoever drops
// the last reference without an answer has it settled there with a failure.
struct PendingCall {
    WebKitURISchemeRequest* request;  // one reference, handed to the delivery of the answer
    std::string origin;               // echoed for CORS
    std::atomic<bool> answered{false};

    PendingCall(WebKitURISchemeRequest* req, std::string caller_origin)
        : request(static_cast<WebKitURISchemeRequest*>(g_object_ref(req))),
          origin(std::move(caller_origin)) {}
    PendingCall(const PendingCall&) = delete;
    PendingCall& operator=(const PendingCall&) = delete;
    ~PendingCall();
};

struct Delivery {
    WebKitURISchemeRequest* request;  // the reference handed over from PendingCall
    std::string origin;
    Answer answer;
};

void finish_with_stream(WebKitURISchemeRequest* request, const std::string& origin,
                        std::initializer_list<GBytes*> pieces) {
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new());
    auto* memory = G_MEMORY_INPUT_STREAM(stream.get());
    gssize size = 0;
    for (GBytes* piece : pieces) {
        size += static_cast<gssize>(g_bytes_get_size(piece));
        g_memory_input_stream_add_bytes(memory, piece);
        g_bytes_unref(piece);
    }
    GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_content_type(response.get(), "application/json");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                                origin.empty() ? "*" : origin.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// {"ok":…,"value":…} as three pieces of one stream, so the value is never copied into a body. A
// large value is kept for the page to collect, and the body is {"ok":…,"token":…} instead.
void finish(WebKitURISchemeRequest* request, const std::string& origin, Answer answer) {
    const std::string ok = answer.ok ? "true" : "false";
    if (const auto token = gtk::keep_for_collection(request, answer.json)) {
        finish_with_stream(request, origin,
                           {gtk::bytes_of("{\"ok\":" + ok + ",\"token\":\"" + *token + "\"}")});
        return;
    }
    finish_with_stream(request, origin,
                       {gtk::bytes_of("{\"ok\":" + ok + ",\"value\":"), gtk::bytes_of(std::move(answer.json)),
                        gtk::bytes_of("}")});
}

void deliver(Delivery& delivery) {
    finish(delivery.request, delivery.origin, std::move(delivery.answer));
    g_object_unref(delivery.request);
}

// Answers from the worker threads wait here for the main thread. One main-loop source takes
// every answer that arrived meanwhile, so a burst of calls costs one wake-up, not one each. It
// stays at idle priority, behind input, redraws and WebKit's own messages: default priority was
// measured against it and round trips were no faster, while answers would then compete with
// what the page draws.
class AnswerQueue {
public:
    void push(Delivery delivery) {
        std::lock_guard lock(mutex_);
        waiting_.push_back(std::move(delivery));
        if (scheduled_) return;
        scheduled_ = true;
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &AnswerQueue::drain, this, nullptr);
    }

private:
    static gboolean drain(gpointer self) {
        auto* queue = static_cast<AnswerQueue*>(self);
        std::vector<Delivery> ready;
        {
            std::lock_guard lock(queue->mutex_);
            ready.swap(queue->waiting_);
            queue->scheduled_ = false;
        }
        for (Delivery& delivery : ready) deliver(delivery);
        return G_SOURCE_REMOVE;
    }

    std::mutex mutex_;
    std::vector<Delivery> waiting_;
    bool scheduled_ = false;
};

AnswerQueue& answer_queue() {
    static auto* queue = new AnswerQueue;  // lives as long as the main loop may run its source
    return *queue;
}

// Answered on the main thread (a refusal before any task runs): finished at once. From a worker:
// queued for the main thread.
void hand_over(Delivery delivery) {
    if (g_main_context_is_owner(g_main_context_default())) {
        deliver(delivery);
        return;
    }
    answer_queue().push(std::move(delivery));
}

PendingCall::~PendingCall() {
    if (answered.exchange(true)) return;  // the delivery took the reference
    hand_over(Delivery{request, origin, failure_answer("the call ended without an answer")});
}

AnswerChannel channel_for(std::shared_ptr<PendingCall> pending) {
    return [pending = std::move(pending)](Answer answer) {
        if (pending->answered.exchange(true)) return;
        hand_over(Delivery{pending->request, pending->origin, std::move(answer)});
    };
}

void finish_with_error(WebKitURISchemeRequest* request, const char* message) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, message);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

std::string read_all(GInputStream* stream) {
    std::string out;
    if (stream == nullptr) return out;
    char buffer[16384];
    for (;;) {
        const gssize got = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
        if (got <= 0) break;
        out.append(buffer, static_cast<std::size_t>(got));
    }
    return out;
}

struct WindowSlot {
    std::string label;
    GtkWidget* window = nullptr;  // owned by GTK once shown; destroyed by the user closing it
    WebKitWebView* web_view = nullptr;
    std::unique_ptr<gtk::ContentRecovery> recovery;  // keeps the start page and the player shown
};

class GtkEngine final : public Engine {
public:
    explicit GtkEngine(EngineHooks hooks) : hooks_(std::move(hooks)) {}
    ~GtkEngine() override {
        const auto windows = std::move(windows_);  // destroying one re-enters on_window_destroyed
        windows_.clear();
        for (const auto& slot : windows) gtk_widget_destroy(slot.window);
    }

    Status start(const config::Config& config) {
        const std::string identifier(config.identity.identifier);
        const auto data_dir = platform::user_folder_or_temp(platform::UserFolder::data) / identifier;
        const auto cache_dir = platform::user_folder_or_temp(platform::UserFolder::cache) / identifier;
        std::error_code ignored;
        std::filesystem::create_directories(data_dir, ignored);

        data_manager_.reset(gtk::new_website_data_manager(data_dir, cache_dir));
        if (!data_manager_) return make_error("the web view's data store cannot be created");
        // Cookies persist between runs. The player is framed by the local page, so its cookies are
        // third-party ones to WebKit: they must be accepted or the player could not keep a session.
        WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(data_manager_.get());
        webkit_cookie_manager_set_persistent_storage(cookies, (data_dir / "cookies.sqlite").c_str(),
                                                     WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
        webkit_cookie_manager_set_accept_policy(cookies, WEBKIT_COOKIE_POLICY_ACCEPT_ALWAYS);

        context_.reset(webkit_web_context_new_with_website_data_manager(data_manager_.get()));
        if (!context_) return make_error("the web view's context cannot be created");

        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
        webkit_web_context_register_uri_scheme(context_.get(), kLocalScheme, &GtkEngine::on_local_request,
                                               this, nullptr);
        webkit_web_context_register_uri_scheme(context_.get(), kIpcScheme, &GtkEngine::on_ipc_request, this,
                                               nullptr);
        webkit_security_manager_register_uri_scheme_as_secure(security, kIpcScheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kIpcScheme);
        // The start page's document has the player address (https): the local origin's pages and
        // resources would otherwise be blocked in it as mixed content.
        webkit_security_manager_register_uri_scheme_as_secure(security, kLocalScheme);
        player_ = config.player;

        gtk::test_hook_context(context_.get(), data_manager_.get());

        init_script_ = blob_text(embedded::gtk_transport_js) + "\n" + hooks_.init_script;
        return ok_status();
    }

    [[nodiscard]] std::string local_origin() const override { return kLocalOrigin; }

    Status create_window(const config::Window& config) override {
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        if (window == nullptr) return make_error("the window cannot be created");

        GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
        WebKitUserScript* script =
            webkit_user_script_new(init_script_.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content.get(), script);
        webkit_user_script_unref(script);
        gtk::offer_answer_collection(content.get());

        WebKitSettings* settings = webkit_settings_new();
        webkit_settings_set_enable_javascript(settings, config.javascript_enabled ? TRUE : FALSE);
        if (config.devtools)
            webkit_settings_set_enable_developer_extras(settings, *config.devtools ? TRUE : FALSE);
        // The framed player may play media and go full-screen inside its frame ("autoplay; fullscreen").
        webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
        webkit_settings_set_enable_fullscreen(settings, TRUE);
        gtk::apply_rendering_path(settings);
        gtk::enable_web_platform(settings);
        GObjectPtr<WebKitWebsitePolicies> policies(gtk::new_autoplay_policies());

        auto* web_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                                      "user-content-manager", content.get(), "settings",
                                                      settings, "website-policies", policies.get(), nullptr));
        g_object_unref(settings);
        if (web_view == nullptr) {
            gtk_widget_destroy(window);
            return make_error("the web view cannot be created");
        }

        apply_window_attributes(GTK_WINDOW(window), config);
        if (config.fullscreen) {
            gtk::keep_fullscreen(window);
            gtk::cover_first_monitor_without_window_manager(window, config.min_inner_size);
        }
        gtk::keep_display_awake(window);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(web_view));
        g_signal_connect(window, "destroy", G_CALLBACK(&GtkEngine::on_window_destroyed), this);
        windows_.push_back({std::string(config.label), window, web_view, make_recovery(web_view, config)});

        gtk::test_hook_web_view(web_view);
        windows_.back().recovery->show_start_page();
        if (config.visible) {
            gtk_widget_show_all(window);
            if (config.focus_at_creation) gtk_window_present(GTK_WINDOW(window));
        }
        return ok_status();
    }

    Status run() override {
        g_idle_add(
            [](gpointer self) -> gboolean {
                auto* engine = static_cast<GtkEngine*>(self);
                if (engine->hooks_.on_ready) engine->hooks_.on_ready();
                return G_SOURCE_REMOVE;
            },
            this);
        const platform::DisplayAwake display_awake(gtk::default_x11_display());
        gtk_main();
        if (!given_up_.empty()) return make_error(given_up_);
        return ok_status();
    }

    void quit() override {
        g_idle_add(
            [](gpointer) -> gboolean {
                if (gtk_main_level() > 0) gtk_main_quit();
                return G_SOURCE_REMOVE;
            },
            nullptr);
    }

private:
    // The start page is shown as its markup with the player address as the document's address:
    // the framed player is then same-origin and first-party, and WebKit keeps its web storage.
    std::unique_ptr<gtk::ContentRecovery> make_recovery(WebKitWebView* web_view,
                                                        const config::Window& config) {
        LocalResponse page = hooks_.serve_local("/" + std::string(config.start_page));
        return std::make_unique<gtk::ContentRecovery>(gtk::ContentRecovery::Setup{
            web_view, std::move(page.body), std::string(player_.dev_url),
            acl::Origin{std::string(player_.scheme), std::string(player_.host), player_.port},
            [this](std::string reason) {
                given_up_ = std::move(reason);
                if (gtk_main_level() > 0) gtk_main_quit();
            }});
    }

    static void apply_window_attributes(GtkWindow* window, const config::Window& config) {
        gtk_window_set_title(window, std::string(config.title).c_str());

        const auto icon = config::window_icon_rgba();
        constexpr int side = static_cast<int>(config::kWindowIconSide);
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, side, side,
                                                     side * 4, nullptr, nullptr);
        gtk_window_set_icon(window, pixbuf);
        g_object_unref(pixbuf);

        // The minimum wins where it conflicts with the inner size; both only matter once the window
        // leaves full-screen.
        const int min_w = static_cast<int>(config.min_inner_size.width);
        const int min_h = static_cast<int>(config.min_inner_size.height);
        GdkGeometry geometry{};
        geometry.min_width = min_w;
        geometry.min_height = min_h;
        auto hints = GDK_HINT_MIN_SIZE;
        if (config.max_inner_size) {
            geometry.max_width = static_cast<int>(config.max_inner_size->width);
            geometry.max_height = static_cast<int>(config.max_inner_size->height);
            hints = static_cast<GdkWindowHints>(hints | GDK_HINT_MAX_SIZE);
        }
        gtk_window_set_geometry_hints(window, nullptr, &geometry, hints);
        gtk_window_set_default_size(window, std::max(static_cast<int>(config.inner_size.width), min_w),
                                    std::max(static_cast<int>(config.inner_size.height), min_h));
        gtk_window_set_position(window, config.centered ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);

        gtk_window_set_resizable(window, config.resizable ? TRUE : FALSE);
        gtk_window_set_deletable(window, config.closable ? TRUE : FALSE);
        gtk_window_set_decorated(window, config.decorations ? TRUE : FALSE);
        gtk_window_set_accept_focus(window, config.focusable ? TRUE : FALSE);
        gtk_window_set_focus_on_map(window, config.focus_at_creation ? TRUE : FALSE);
        gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar ? TRUE : FALSE);
        gtk_window_set_skip_pager_hint(window, config.skip_taskbar ? TRUE : FALSE);
        gtk_window_set_keep_above(window, config.always_on_top ? TRUE : FALSE);
        gtk_window_set_keep_below(window, config.always_on_bottom ? TRUE : FALSE);
        if (config.visible_on_all_workspaces) gtk_window_stick(window);
        if (config.maximized) gtk_window_maximize(window);
        if (config.fullscreen) gtk_window_fullscreen(window);
    }

    static void on_window_destroyed(GtkWidget* widget, gpointer self) {
        auto* engine = static_cast<GtkEngine*>(self);
        auto& windows = engine->windows_;
        std::erase_if(windows, [widget](const WindowSlot& slot) { return slot.window == widget; });
        if (windows.empty() && gtk_main_level() > 0) gtk_main_quit();
    }

    const WindowSlot* slot_of(WebKitWebView* web_view) const {
        for (const auto& slot : windows_) {
            if (slot.web_view == web_view) return &slot;
        }
        return nullptr;
    }

    static void on_local_request(WebKitURISchemeRequest* request, gpointer self) {
        auto* engine = static_cast<GtkEngine*>(self);
        const char* path = webkit_uri_scheme_request_get_path(request);
        LocalResponse served = engine->hooks_.serve_local(path != nullptr ? path : "/");
        const auto size = static_cast<gssize>(served.body.size());
        GBytes* bytes = g_bytes_new(served.body.data(), served.body.size());
        GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
        g_bytes_unref(bytes);
        GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
        webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(served.status), nullptr);
        if (!served.mime_type.empty()) {
            webkit_uri_scheme_response_set_content_type(response.get(), served.mime_type.c_str());
        }
        webkit_uri_scheme_request_finish_with_response(request, response.get());
    }

    static void on_ipc_request(WebKitURISchemeRequest* request, gpointer self) {
        auto* engine = static_cast<GtkEngine*>(self);
        const char* method = webkit_uri_scheme_request_get_http_method(request);
        if (method == nullptr || std::string_view(method) != "POST") {
            finish_with_error(request, "page calls are POST requests");
            return;
        }

        // "/json/<name>" or "/bytes/<name>", the name percent-encoded.
        const std::string_view path = webkit_uri_scheme_request_get_path(request);
        if (path == gtk::ContentRecovery::kLoadedPath) {
            engine->document_loaded(request);
            return;
        }
        Payload payload;
        std::string_view encoded;
        if (path.starts_with("/json/")) {
            encoded = path.substr(6);
        } else if (path.starts_with("/bytes/")) {
            payload.kind = Payload::Kind::bytes;
            encoded = path.substr(7);
        } else {
            finish_with_error(request, "not a page call");
            return;
        }
        char* decoded = g_uri_unescape_string(std::string(encoded).c_str(), nullptr);
        if (decoded == nullptr) {
            finish_with_error(request, "the command name is not valid");
            return;
        }
        std::string name = decoded;
        g_free(decoded);

        // The Origin header is written by WebKit from the calling frame's security origin.
        std::string origin;
        if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
            if (const char* value = soup_message_headers_get_one(headers, "Origin")) origin = value;
        }
        GObjectPtr<GInputStream> body(webkit_uri_scheme_request_get_http_body(request));
        payload.data = read_all(body.get());

        Caller caller{origin, "", ""};
        if (const auto* slot = engine->slot_of(webkit_uri_scheme_request_get_web_view(request))) {
            caller.window_label = slot->label;
            caller.webview_label = slot->label;
        }

        auto pending = std::make_shared<PendingCall>(request, origin);
        engine->hooks_.on_call(
            Call{std::move(name), std::move(payload), std::move(caller), channel_for(std::move(pending))});
    }

    // Not a page call: a frame's document reporting its load, for the recovery of that web view.
    void document_loaded(WebKitURISchemeRequest* request) {
        std::string origin;
        if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
            if (const char* value = soup_message_headers_get_one(headers, "Origin")) origin = value;
        }
        for (const auto& slot : windows_) {
            if (slot.web_view == webkit_uri_scheme_request_get_web_view(request))
                slot.recovery->document_loaded(origin);
        }
        finish(request, origin, success_answer("null"));
    }

    EngineHooks hooks_;
    config::PlayerAddress player_{};
    std::string given_up_;  // why the shell gives up on its web content; empty while it does not
    std::string init_script_;
    GObjectPtr<WebKitWebsiteDataManager> data_manager_;
    GObjectPtr<WebKitWebContext> context_;
    std::vector<WindowSlot> windows_;
};

// The engine takes its media switches from the environment its web processes inherit from this
// one, so they are set here, before the first web view, for this process and its engine only; a
// value the operator set is kept. With WebKit's default pipeline (playbin) on Debian 12's GStreamer,
// a progressive MP4 jumps back to its first frame once its download has completed, a few seconds
// into playback, and starts its frame counters again; playbin3 plays it through (docs/media.md).
void set_engine_media_environment() {
    g_setenv("WEBKIT_GST_USE_PLAYBIN3", "1", FALSE);
}

}  // namespace

Result<std::unique_ptr<Engine>> make_webkit_engine(const config::Config& config, EngineHooks hooks,
                                                   const std::optional<std::string>& rendering_setting,
                                                   const AnnounceRendering& announce) {
    set_engine_media_environment();
    if (gtk_init_check(nullptr, nullptr) == FALSE) {
        announce(start_line::kNoDisplay);
        return make_error("cannot open the display");
    }
    const auto& rendering = gtk::choose_rendering_path(rendering_setting);
    announce(start_line::rendering_of(rendering));
    platform::write_output_line(rendering.line + "\n");
    gtk::adopt_display_session(config.identity.identifier);
    gtk::end_normally_when_display_closes();
    auto engine = std::make_unique<GtkEngine>(std::move(hooks));
    if (auto started = engine->start(config); !started) return started.error();
    return std::unique_ptr<Engine>(std::move(engine));
}

}  // namespace glow::shell
