#pragma once

#include <webkit2/webkit2.h>

#include <cstddef>

// Points where a test build of the player adjusts the WebKitGTK engine (trusting its own throwaway
// certificate, routing traffic to loopback servers). The shipped player links the empty versions
// in no_test_hooks.cpp; only the test variant of the executable defines them otherwise. The test
// answers to page calls are the shell's, for every engine (shell/test_hooks.hpp).
namespace glow::shell::gtk {

void test_hook_context(WebKitWebContext* context, WebKitWebsiteDataManager* data_manager);
void test_hook_web_view(WebKitWebView* web_view);
// The size from which answers are collected by token (the shipped size, unless a test moves it).
std::size_t test_hook_collection_threshold(std::size_t shipped);

}  // namespace glow::shell::gtk
