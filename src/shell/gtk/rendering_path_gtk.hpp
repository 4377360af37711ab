#pragma once

#include <optional>
#include <string>

#include <webkit2/webkit2.h>

#include "core/rendering_path.hpp"

// The WebKitGTK engine's rendering path (core/rendering_path.hpp): chosen once per process, with
// its status line, before the first web view; then applied to each web view's settings.
namespace glow::shell::gtk {

// `setting` is the settings file's "rendering" value as written, if any. Main thread only. The
// decision's line is the caller's to write, after the start line that names the path.
const rendering_path::Decision& choose_rendering_path(const std::optional<std::string>& setting);

void apply_rendering_path(WebKitSettings* settings);

}  // namespace glow::shell::gtk
