/*
 * Decides once per process how web content is rendered and applies that decision to a web view's
 * settings. choose_rendering_path collects environment variables and the setting, passes them to
 * path::decide along with probe_machine as a callable, and keeps the result in chosen. The probe
 * looks for a render node and makes a short-lived GL context to read the renderer's name; a step
 * that fails leaves its reason in gl_problem instead. apply_rendering_path only reads chosen, so
 * it has no effect until a decision has been made.
 */
#include "shell/gtk/rendering_path_gtk.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/rendering_path.hpp"

namespace glow::shell::gtk {
namespace {

namespace path = rendering_path;

constexpr unsigned int kGlRenderer = 0x1F01;  // GL_RENDERER
using GetString = const unsigned char* (*)(unsigned int);

// An initialised EGL display of the probe, terminated with it.
class EglDisplay {
public:
    explicit EglDisplay(EGLDisplay display) : display_(display) {}
    // The context is unbound first, because EGL puts off destroying one that is still current.
    // Terminating is also valid after a failed eglInitialize.
    ~EglDisplay() {
        if (display_ == nullptr) return;
        eglMakeCurrent(display_, nullptr, nullptr, nullptr);
        if (context_ != nullptr) eglDestroyContext(display_, context_);
        eglTerminate(display_);
        eglReleaseThread();
    }
    EglDisplay(const EglDisplay&) = delete;
    EglDisplay& operator=(const EglDisplay&) = delete;
    EglDisplay(EglDisplay&&) = delete;
    EglDisplay& operator=(EglDisplay&&) = delete;

    [[nodiscard]] EGLDisplay get() const { return display_; }
    void own_context(EGLContext context) { context_ = context; }

private:
    EGLDisplay display_;
    EGLContext context_ = nullptr;  // EGL's "no context"
};

bool has_extension(const char* extensions, const char* extension) {
    if (extensions == nullptr) return false;
    const std::size_t length = std::strlen(extension);
    for (const char* at = std::strstr(extensions, extension); at != nullptr;
         at = std::strstr(at + 1, extension)) {
        // Only whole names count: "EGL_KHR_image" is not found in "EGL_KHR_image_base". The start
        // test comes first so that at[-1] never reads before the list.
        if ((at == extensions || at[-1] == ' ') && (at[length] == ' ' || at[length] == '\0')) return true;
    }
    return false;
}

std::string egl_error(const char* step) {
    std::array<char, 8> digits{};
    // eglGetError also resets the error, so this must run before any other EGL call. Eight hex
    // digits hold any 32-bit value; 0x3001 gives "3001", unterminated, hence the explicit end.
    const auto written =
        std::to_chars(digits.data(), digits.data() + digits.size(), static_cast<unsigned>(eglGetError()), 16);
    return std::string(step) + " failed (EGL error 0x" + std::string(digits.data(), written.ptr) + ")";
}

// The renderer a GL context gets without any window system: Mesa's surfaceless platform takes the
// first render node with a hardware driver and falls back to its software rasteriser, as the
// engine's web process does for its own drawing.
void probe_gl(path::Probe& probe) {
    if (!has_extension(eglQueryString(nullptr, EGL_EXTENSIONS), "EGL_MESA_platform_surfaceless")) {
        probe.gl_problem = "EGL has no surfaceless platform";
        return;
    }
    EglDisplay display(eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, nullptr, nullptr));
    if (display.get() == nullptr) {
        probe.gl_problem = egl_error("eglGetPlatformDisplay");
        return;
    }
    if (eglInitialize(display.get(), nullptr, nullptr) == EGL_FALSE) {
        probe.gl_problem = egl_error("eglInitialize");
        return;
    }
    const char* extensions = eglQueryString(display.get(), EGL_EXTENSIONS);
    // The first extension permits the null config given to eglCreateContext, the second the null
    // surfaces given to eglMakeCurrent.
    if (!has_extension(extensions, "EGL_KHR_no_config_context") ||
        !has_extension(extensions, "EGL_KHR_surfaceless_context")) {
        probe.gl_problem = "EGL cannot make a context without a surface";
        return;
    }
    if (eglBindAPI(EGL_OPENGL_ES_API) == EGL_FALSE) {
        probe.gl_problem = egl_error("eglBindAPI");
        return;
    }
    const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext context = eglCreateContext(display.get(), nullptr, nullptr, attributes);
    if (context == nullptr) {
        probe.gl_problem = egl_error("eglCreateContext");
        return;
    }
    // Owned before it is made current, so a failure there still destroys it.
    display.own_context(context);
    if (eglMakeCurrent(display.get(), nullptr, nullptr, context) == EGL_FALSE) {
        probe.gl_problem = egl_error("eglMakeCurrent");
        return;
    }
    auto get_string = reinterpret_cast<GetString>(eglGetProcAddress("glGetString"));
    const unsigned char* renderer = get_string != nullptr ? get_string(kGlRenderer) : nullptr;
    if (renderer == nullptr) {
        probe.gl_problem = "glGetString(GL_RENDERER) gave nothing";
        return;
    }
    probe.gl_renderer = reinterpret_cast<const char*>(renderer);
}

bool render_node_exists() {
    std::error_code error;
    // With the error code, a missing directory gives an end iterator and the answer false instead
    // of an exception.
    const std::filesystem::directory_iterator nodes("/dev/dri", error);
    return std::any_of(begin(nodes), end(nodes), [](const std::filesystem::directory_entry& entry) {
        return entry.path().filename().string().starts_with("renderD");
    });
}

path::Probe probe_machine() {
    path::Probe probe;
    probe.render_node = render_node_exists();
    probe_gl(probe);
    return probe;
}

// Written once and never reset, so references handed out stay valid. It has no lock.
std::optional<path::Decision> chosen;

}  // namespace

const path::Decision& choose_rendering_path(const std::optional<std::string>& setting) {
    // Later calls get the first decision, whatever setting they pass.
    if (chosen) return *chosen;
    path::Inputs inputs;
    for (const std::string_view variable : path::kEngineVariables) {
        // getenv needs a terminated string, which a string_view does not promise. A variable set
        // to an empty value is still recorded.
        const std::string name(variable);
        // Main thread, before the engine starts any thread of its own.
        if (const char* value = std::getenv(name.c_str()))  // NOLINT(concurrency-mt-unsafe)
            inputs.engine_variables.emplace_back(name, value);
    }
    inputs.setting = setting;
    // Passed uncalled: the probe's cost arises only if decide calls it.
    chosen = path::decide(inputs, probe_machine);
    return *chosen;
}

// The GPU path is the engine's own default policy, left as it is.
void apply_rendering_path(WebKitSettings* settings) {
    if (!chosen || !chosen->shell_sets_policy || chosen->path != path::Path::cpu) return;
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace glow::shell::gtk
