#include "shell/gtk/answer_collection_gtk.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <utility>

#include "core/answer_tokens.hpp"
#include "shell/gtk/owned_bytes.hpp"
#include "shell/gtk/test_hooks.hpp"

namespace glow::shell::gtk {
namespace {

// Below this the engine carries an answer in a few pieces, faster than a second round trip
// (docs/performance.md, the crossover measured on both displays).
constexpr std::size_t kShippedThreshold = std::size_t{64} * 1024;

// Set on a content manager whose web views' pages can collect answers.
constexpr const char* kOfferedKey = "glowmere-answer-collection";

AnswerTokens::TimePoint now() {
    return std::chrono::steady_clock::now();
}

// 128 bits from the kernel's CSPRNG as 32 hex digits; nothing if it cannot give them.
std::optional<std::string> random_token() {
    std::array<unsigned char, 16> random{};
    std::size_t filled = 0;
    while (filled < random.size()) {
        const ssize_t got = getrandom(random.data() + filled, random.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        filled += static_cast<std::size_t>(got);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    token.reserve(random.size() * 2);
    for (const unsigned char byte : random) {
        token.push_back(kHex[byte >> 4]);
        token.push_back(kHex[byte & 0xF]);
    }
    return token;
}

std::uintptr_t holder_of(WebKitUserContentManager* manager) {
    return reinterpret_cast<std::uintptr_t>(manager);
}

// The kept answers and the timer that drops those nobody collects. Main thread only. It lives as
// long as the process: the content managers' signal handlers and the timer point at it.
class Collection {
public:
    std::optional<std::string> keep(WebKitUserContentManager* holder, std::string& value_json) {
        auto token = random_token();
        if (!token) return std::nullopt;
        if (!tokens_.keep(*token, holder_of(holder), std::move(value_json), now())) return std::nullopt;
        if (sweep_ == 0) schedule_sweep(AnswerTokens::kLifetime);
        return token;
    }

    static gboolean on_collect(WebKitUserContentManager* manager, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer self) {
        auto& collection = *static_cast<Collection*>(self);
        std::string token;
        if (jsc_value_is_string(value) != FALSE) {
            char* text = jsc_value_to_string(value);
            token = text;
            g_free(text);
        }
        auto taken = collection.tokens_.take(token, holder_of(manager), now());
        if (!taken) {
            webkit_script_message_reply_return_error_message(reply, taken.error_text().c_str());
            return TRUE;
        }
        // JSC copies the text into its own string; the kept answer is freed with the bytes here.
        GBytes* bytes = bytes_of(std::move(taken.value()));
        JSCValue* answer = jsc_value_new_string_from_bytes(jsc_value_get_context(value), bytes);
        g_bytes_unref(bytes);
        webkit_script_message_reply_return_value(reply, answer);
        g_object_unref(answer);
        return TRUE;
    }

private:
    void schedule_sweep(std::chrono::milliseconds delay) {
        // A little past the expiry, so that one sweep finds the answer it was armed for gone.
        sweep_ = g_timeout_add(static_cast<guint>(delay.count()) + 50, &Collection::on_sweep, this);
    }

    static gboolean on_sweep(gpointer self) {
        auto& collection = *static_cast<Collection*>(self);
        collection.sweep_ = 0;
        const auto at = now();
        if (const auto next = collection.tokens_.drop_expired(at)) {
            collection.schedule_sweep(std::chrono::ceil<std::chrono::milliseconds>(*next - at));
        }
        return G_SOURCE_REMOVE;
    }

    AnswerTokens tokens_;
    guint sweep_ = 0;  // the armed timer, 0 when none
};

Collection& collection() {
    static auto* instance = new Collection;
    return *instance;
}

}  // namespace

bool offer_answer_collection(WebKitUserContentManager* manager) {
#if WEBKIT_CHECK_VERSION(2, 40, 0)
    const std::string signal = std::string("script-message-with-reply-received::") + kAnswerCollectionHandler;
    const gulong handler =
        g_signal_connect(manager, signal.c_str(), G_CALLBACK(&Collection::on_collect), &collection());
    // The transport script is a user script of the main world (no world name).
    if (webkit_user_content_manager_register_script_message_handler_with_reply(
            manager, kAnswerCollectionHandler, nullptr) == FALSE) {
        g_signal_handler_disconnect(manager, handler);
        return false;
    }
    g_object_set_data(G_OBJECT(manager), kOfferedKey, GINT_TO_POINTER(1));
    return true;
#else
    (void)manager;
    return false;
#endif
}

std::size_t answer_collection_threshold() {
    static const std::size_t threshold = test_hook_collection_threshold(kShippedThreshold);
    return threshold;
}

std::optional<std::string> keep_for_collection(WebKitURISchemeRequest* request, std::string& value_json) {
    if (value_json.size() < answer_collection_threshold()) return std::nullopt;
    WebKitWebView* web_view = webkit_uri_scheme_request_get_web_view(request);
    if (web_view == nullptr) return std::nullopt;  // not from a page of ours (a worker, say)
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(web_view);
    if (manager == nullptr || g_object_get_data(G_OBJECT(manager), kOfferedKey) == nullptr)
        return std::nullopt;
    return collection().keep(manager, value_json);
}

}  // namespace glow::shell::gtk
