#pragma once

#include <string>
#include <string_view>

#include "core/config.hpp"
#include "core/rendering_path.hpp"

// The first status line of every start. An operator who reads a log or a support request first
// needs to know which build ran, with which engine, and how that engine put the page on screen:
// most field reports are answered by those three facts.
namespace glow::start_line {

// What a browser engine that draws by itself (Chromium, Edge) gives as its rendering path.
inline constexpr std::string_view kBrowserRenders = "the browser's own";
// WebKitGTK when one of its own compositing variables decided (core/rendering_path.hpp).
inline constexpr std::string_view kEngineVariableRenders = "left to the engine";
// WebKitGTK when there was no display to probe.
inline constexpr std::string_view kNoDisplay = "none (no display)";

// The rendering path WebKitGTK's decision gives: "gpu", "cpu" or kEngineVariableRenders.
std::string_view rendering_of(const rendering_path::Decision& decision);

// "<product> <version> starting: engine <engine>, rendering <rendering>\n"
std::string text(const config::Identity& identity, std::string_view engine, std::string_view rendering);

}  // namespace glow::start_line
