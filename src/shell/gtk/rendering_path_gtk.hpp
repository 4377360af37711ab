#pragma once

#include <optional>
#include <string>

#include <webkit2/webkit2.h>

// The WebKitGTK engine's rendering path (core/rendering_path.hpp): chosen once per process, with
// its status line, before the first web view; then applied to each web view's settings.
namespace glow::shell::gtk {

// `setting` is the settings file's "rendering" value as written, if any. Main thread only.
void choose_rendering_path(const std::optional<std::string>& setting);

void apply_rendering_path(WebKitSettings* settings);

}  // namespace glow::shell::gtk
