// The engine hooks of the benchmark's variant of the player (glowmere-player-bench). They change
// nothing unless asked:
//   GLOWMERE_BENCH_TIMELINE=<file>    appends "<stage> <CLOCK_MONOTONIC seconds>" lines for the
//                                     start-up stages the shell itself sees;
//   GLOWMERE_BENCH_OPTIONS=<a,b,...>  engine options to try for the memory comparison (see
//                                     apply_context_option / apply_view_option).
// The shipped player links the empty hooks; what the comparison shows to be worth keeping moves
// into the engine itself.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "shell/gtk/test_hooks.hpp"

namespace {

void mark(const char* stage) {
    static const char* const path = std::getenv("GLOWMERE_BENCH_TIMELINE");
    if (path == nullptr) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (std::FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s %.6f\n", stage, static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9);
        std::fclose(file);
    }
}

// Runs before main, once the dynamic loader has mapped every library.
const bool process_image_marked = [] {
    mark("libraries-loaded");
    return true;
}();

std::vector<std::string> options() {
    std::vector<std::string> out;
    const char* list = std::getenv("GLOWMERE_BENCH_OPTIONS");
    if (list == nullptr) return out;
    std::string_view rest = list;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        if (comma != 0) out.emplace_back(rest.substr(0, comma));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return out;
}

void apply_context_option(const std::string& option, WebKitWebContext* context) {
    if (option == "cache-document-viewer") {
        webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    } else if (option == "cache-document-browser") {
        webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    } else if (option.starts_with("network-memory-limit=")) {
        // The network process's memory-pressure limit (MB); it must be set before that process starts.
        WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
        webkit_memory_pressure_settings_set_memory_limit(
            settings, static_cast<guint>(std::stoul(option.substr(option.find('=') + 1))));
        webkit_website_data_manager_set_memory_pressure_settings(settings);
        webkit_memory_pressure_settings_free(settings);
    } else {
        std::fprintf(stderr, "bench hooks: unknown option %s\n", option.c_str());
    }
}

void apply_view_option(const std::string& option, WebKitWebView* web_view) {
    WebKitSettings* settings = webkit_web_view_get_settings(web_view);
    if (option == "no-page-cache") {
        webkit_settings_set_enable_page_cache(settings, FALSE);
    } else if (option == "no-hardware-acceleration") {  // for comparison only: never shipped
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
}

void on_load_changed(WebKitWebView* /*web_view*/, WebKitLoadEvent event, gpointer /*data*/) {
    static bool committed = false, finished = false;
    if (event == WEBKIT_LOAD_COMMITTED && !committed) {
        committed = true;
        mark("start-page-committed");
    } else if (event == WEBKIT_LOAD_FINISHED && !finished) {
        finished = true;
        mark("start-page-loaded");
    }
}

}  // namespace

namespace glow::shell::gtk {

void test_hook_context(WebKitWebContext* context, WebKitWebsiteDataManager* /*data_manager*/) {
    mark("gtk-ready");
    for (const auto& option : options()) {
        if (!option.starts_with("no-")) apply_context_option(option, context);
    }
}

void test_hook_web_view(WebKitWebView* web_view) {
    mark("web-view-created");
    for (const auto& option : options()) {
        if (option.starts_with("no-")) apply_view_option(option, web_view);
    }
    g_signal_connect(web_view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

std::size_t test_hook_collection_threshold(std::size_t shipped) {
    return shipped;
}

}  // namespace glow::shell::gtk
