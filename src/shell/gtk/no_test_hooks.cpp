/*
 * Test hooks that do nothing: both pointers are ignored and the collection threshold comes back as
 * given.
 */
#include "shell/gtk/test_hooks.hpp"

namespace glow::shell::gtk {
void test_hook_context(WebKitWebContext* /*context*/, WebKitWebsiteDataManager* /*data_manager*/) {}
void test_hook_web_view(WebKitWebView* /*web_view*/) {}
std::size_t test_hook_collection_threshold(std::size_t shipped) {
    return shipped;
}
}  // namespace glow::shell::gtk
