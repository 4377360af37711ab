#pragma once

#include <webkit2/webkit2.h>

#include <cstddef>
#include <optional>
#include <string>

// Large answers carried to the page in one message. WebKit reads a custom-scheme answer in pieces
// of 8 KB, one main-loop turn and one message to the web process each (300 for a 1080p
// screenshot), so an answer from `threshold()` bytes on is kept here under a one-time token, the
// page call's own answer carries only the token, and the page's transport script collects the
// value with a script message whose reply carries it whole. The call itself stays the scheme
// request, whose Origin header the access check relies on; the collection only hands over what
// that call already earned, to whoever holds its token.
namespace glow::shell::gtk {

// The script message handler the transport script collects through (window.webkit.messageHandlers).
inline constexpr const char* kAnswerCollectionHandler = "glowmere_answer";

// Lets the pages of web views using this content manager collect answers, in the main world where
// the transport script runs. False where the engine has no script messages with a reply (WebKitGTK
// before 2.40): every answer then goes the whole way through the scheme request.
bool offer_answer_collection(WebKitUserContentManager* manager);

// Answers of this many bytes (the value's JSON text) and more are collected by token.
std::size_t answer_collection_threshold();

// Main thread. Keeps the value's JSON text for the page of the web view that made `request` and
// returns its token; nothing (the value untouched) where that page cannot collect it.
std::optional<std::string> keep_for_collection(WebKitURISchemeRequest* request, std::string& value_json);

}  // namespace glow::shell::gtk
