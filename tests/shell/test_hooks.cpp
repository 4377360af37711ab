// The test variant of the player: the same program as the shipped one, plus these definitions of
// the engine's test hooks. They let a test route the web view's traffic through its own loopback
// proxy, trust the test's throwaway certificate, and run a script in every page of the local
// origin, answer a made-up command of any size, and move the size from which answers are
// collected by token. Only the test executable contains them; the shipped player links the empty
// versions.
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <sstream>
#include <string>

#include "shell/gtk/test_hooks.hpp"
#include "shell/test_hooks.hpp"

namespace glow::shell {
namespace {

const char* env(const char* name) {
    const char* value = std::getenv(name);
    return (value != nullptr && *value != '\0') ? value : nullptr;
}

// The text of "test:sized_answer": `length` code points cycling through these, as a JSON string.
// Quotes, backslashes, control characters, characters of two, three and four UTF-8 bytes and the
// two line separators that older script grammars refused in string literals, so that an answer
// changed on its way (escaped twice, cut inside a character, re-encoded) differs.
// tests/support/sized_answer.py builds the same text to check what the page received.
const char* const kSizedAnswerAlphabet[] = {"g",
                                            "l",
                                            "o",
                                            "w",
                                            "\"",
                                            "\\",
                                            "\n",
                                            "\t",
                                            "\x01",
                                            "/",
                                            "<",
                                            "\xc3\xa9",
                                            "\xe2\x82\xac",
                                            "\xf0\x9f\x98\x80",
                                            "\xe2\x80\xa8",
                                            "\xe2\x80\xa9",
                                            " ",
                                            "9"};

std::string sized_answer(std::size_t length) {
    std::string text;
    text.reserve(length * 2);
    constexpr std::size_t kinds = std::size(kSizedAnswerAlphabet);
    for (std::size_t i = 0; i < length; ++i) text += kSizedAnswerAlphabet[i % kinds];
    return nlohmann::json(text).dump();
}

}  // namespace

std::optional<Answer> test_hook_answer(std::string_view name, const Payload& payload) {
    if (name != "test:sized_answer") return std::nullopt;
    const auto args = nlohmann::json::parse(payload.data, nullptr, false);
    if (!args.is_object() || !args.contains("length") || !args["length"].is_number_unsigned())
        return failure_answer("test:sized_answer needs a length");
    return success_answer(sized_answer(args["length"].get<std::size_t>()));
}

}  // namespace glow::shell

namespace glow::shell::gtk {

// GLOWMERE_TEST_COLLECT_FROM=<bytes> moves the size from which answers are collected by token
// (the benchmarks compare both ways at every size).
std::size_t test_hook_collection_threshold(std::size_t shipped) {
    const char* size = env("GLOWMERE_TEST_COLLECT_FROM");
    return size != nullptr ? std::stoull(size) : shipped;
}

void test_hook_context(WebKitWebContext* context, WebKitWebsiteDataManager* data_manager) {
    if (const char* proxy = env("GLOWMERE_TEST_PROXY")) {
        const gchar* const no_exceptions[] = {nullptr};
        WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(proxy, no_exceptions);
        webkit_website_data_manager_set_network_proxy_settings(data_manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
                                                               settings);
        webkit_network_proxy_settings_free(settings);
    }
    const char* cert_file = env("GLOWMERE_TEST_CERT");
    const char* hosts = env("GLOWMERE_TEST_CERT_HOSTS");
    if (cert_file != nullptr && hosts != nullptr) {
        GError* error = nullptr;
        GTlsCertificate* certificate = g_tls_certificate_new_from_file(cert_file, &error);
        if (certificate == nullptr) {
            g_printerr("test certificate: %s\n", error->message);
            g_error_free(error);
            return;
        }
        std::istringstream list(hosts);
        for (std::string host; std::getline(list, host, ',');) {
            webkit_web_context_allow_tls_certificate_for_host(context, certificate, host.c_str());
        }
        g_object_unref(certificate);
    }
}

// The script runs once the document is parsed, in every frame whose document has the local origin
// (the start page itself has the player address as its document address).
void test_hook_web_view(WebKitWebView* web_view) {
    const char* script = env("GLOWMERE_TEST_LOCAL_SCRIPT");
    if (script == nullptr) return;
    const std::string guarded = std::string("if (location.protocol === 'glowmere:') {\n") + script + "\n}";
    WebKitUserScript* user_script =
        webkit_user_script_new(guarded.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(web_view), user_script);
    webkit_user_script_unref(user_script);
}

}  // namespace glow::shell::gtk
