#pragma once

#include <webkit2/webkit2.h>

// Points where a test build of the player adjusts the engine (trusting its own throwaway
// certificate, routing traffic to loopback servers). The shipped player links the empty versions
// in no_test_hooks.cpp; only the test variant of the executable defines them otherwise.
namespace glow::shell::gtk {

void test_hook_context(WebKitWebContext* context, WebKitWebsiteDataManager* data_manager);
void test_hook_web_view(WebKitWebView* web_view);

}  // namespace glow::shell::gtk
