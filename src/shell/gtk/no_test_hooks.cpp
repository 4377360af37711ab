#include "shell/gtk/test_hooks.hpp"

namespace glow::shell::gtk {
void test_hook_context(WebKitWebContext* /*context*/, WebKitWebsiteDataManager* /*data_manager*/) {}
void test_hook_web_view(WebKitWebView* /*web_view*/) {}
}  // namespace glow::shell::gtk
