#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.hpp"
#include "core/result.hpp"
#include "shell/engine.hpp"

// The two engines of the Linux shell; make_engine() picks one at every start
// (core/engine_choice.hpp says how).
namespace glow::shell {

// Called once by make_webkit_engine with the rendering path it takes (core/start_line.hpp), before
// any line of its own: the start's first line names it.
using AnnounceRendering = std::function<void(std::string_view rendering)>;

// WebKitGTK in this process (gtk/). Failure: no display. `rendering_setting`: the settings file's
// "rendering" value as written, if any (gtk/rendering_path_gtk.hpp).
Result<std::unique_ptr<Engine>> make_webkit_engine(const config::Config& config, EngineHooks hooks,
                                                   const std::optional<std::string>& rendering_setting,
                                                   const AnnounceRendering& announce);

// Debian's Chromium in a process of its own, driven over its DevTools pipe (devtools/): a profile
// per running instance under the user's data folder, the kiosk switches, then `extra_arguments`.
// The browser is looked up on PATH when the window is made, so that a missing one fails there
// like a missing Edge does on Windows ("Failed to setup app: ...").
Result<std::unique_ptr<Engine>> make_chromium_engine(const config::Config& config, EngineHooks hooks,
                                                     std::vector<std::string> extra_arguments = {});

// The program `name` in the first folder of `search_path` (PATH's form: folders separated by ':',
// an empty entry meaning the current folder) where it is an executable file.
Result<std::filesystem::path> find_on_path(const std::string& name, const std::string& search_path);

}  // namespace glow::shell
