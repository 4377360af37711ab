#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// How WebKitGTK puts the page on screen. With accelerated compositing every video frame is
// uploaded, composited and read back through GL; on a machine whose only GL is a software
// rasteriser that costs two to three times the CPU of painting the frames directly, at the same
// frame rate, but the engine's direct painting leaves a starting media element paused now and then
// (docs/media.md). Decided once at start, before the first web view, from (first that applies):
// one of the engine's own compositing variables already set by the operator, the settings file's
// "rendering" key, else the GL path, with a probe of the machine's GL renderer telling the
// operator where direct painting would cost less.
namespace glow::rendering_path {

enum class Path {
    gpu,  // the engine's default: accelerated compositing through GL
    cpu,  // no accelerated compositing: the engine paints into shared memory
};

// The settings file key (player.conf, beside "engine") and its values.
inline constexpr std::string_view kKey = "rendering";
inline constexpr std::string_view kAuto = "auto";

// The engine's own switches of the same choice. Whichever of them the operator set is obeyed by the
// engine itself; the shell then sets nothing.
inline constexpr std::string_view kEngineVariables[] = {"WEBKIT_DISABLE_COMPOSITING_MODE",
                                                        "WEBKIT_FORCE_COMPOSITING_MODE"};

std::string_view name(Path path);
std::optional<Path> from_name(std::string_view text);

// What the machine offers for GL.
struct Probe {
    std::optional<std::string> gl_renderer;  // GL_RENDERER of a context made for the probe
    std::string gl_problem;                  // why there is none
    bool render_node = false;                // a DRM render node (/dev/dri/renderD*) exists
};

// A renderer string of a GL implementation that rasterises on the CPU (Mesa's llvmpipe, softpipe
// and swrast, SwiftShader).
bool is_software_renderer(std::string_view renderer);

struct Inputs {
    // The engine variables of kEngineVariables that are set, as name and value.
    std::vector<std::pair<std::string, std::string>> engine_variables;
    // The settings file's value for kKey as written; nullopt when the file does not say.
    std::optional<std::string> setting;
};

struct Decision {
    Path path = Path::gpu;
    bool shell_sets_policy = false;  // false: the engine is left to its default or the operator's variable
    std::string line;                // the one status line, without a line feed
};

// `probe` is only called when the choice is automatic (it loads the GL stack).
Decision decide(const Inputs& inputs, const std::function<Probe()>& probe);

}  // namespace glow::rendering_path
