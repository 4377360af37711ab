#pragma once

#include <webkit2/webkit2.h>

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/call.hpp"

// Points where a test build of the player adjusts the engine (trusting its own throwaway
// certificate, routing traffic to loopback servers). The shipped player links the empty versions
// in no_test_hooks.cpp; only the test variant of the executable defines them otherwise.
namespace glow::shell::gtk {

void test_hook_context(WebKitWebContext* context, WebKitWebsiteDataManager* data_manager);
void test_hook_web_view(WebKitWebView* web_view);
// An answer the test variant gives a page call itself, before the bridge sees it (on both Linux
// engines); nothing for every call the bridge should answer.
std::optional<Answer> test_hook_answer(std::string_view name, const Payload& payload);
// The size from which answers are collected by token (the shipped size, unless a test moves it).
std::size_t test_hook_collection_threshold(std::size_t shipped);

}  // namespace glow::shell::gtk
