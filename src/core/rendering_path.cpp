#include "core/rendering_path.hpp"

#include <algorithm>
#include <cctype>

namespace glow::rendering_path {
namespace {

bool contains_ignoring_case(std::string_view text, std::string_view part) {
    const auto* const found =
        std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        });
    return found != text.end();
}

std::string quoted(std::string_view text) {
    // Appended piece by piece: GCC 12 at -O3 misreads `"\"" + std::string(text)` as an overflow.
    std::string result;
    result.reserve(text.size() + 2);
    result += '"';
    result += text;
    result += '"';
    return result;
}

// The GL path in every case: where the GL renderer is software only, direct painting would cost
// less than half the CPU, but with it the engine leaves a starting media element paused now and then
// (no frame, its time still, for as long as it is left), so it is the operator's choice, which the
// line names there.
Decision automatic(const Probe& probe, const std::string& prefix) {
    Decision decision;
    decision.shell_sets_policy = true;
    decision.path = Path::gpu;
    if (probe.gl_renderer) {
        const bool software = is_software_renderer(*probe.gl_renderer);
        decision.line = prefix + "gpu, the GL renderer " + quoted(*probe.gl_renderer) +
                        (software ? " is software only (rendering = cpu costs less CPU there, but the engine "
                                    "then leaves a starting clip paused now and then)"
                                  : " is a GPU's");
        return decision;
    }
    decision.line = prefix + "gpu, no GL renderer (" + probe.gl_problem + ") and " +
                    (probe.render_node ? "a DRM render node" : "no DRM render node");
    return decision;
}

}  // namespace

std::string_view name(Path path) {
    switch (path) {
        case Path::gpu:
            return "gpu";
        case Path::cpu:
            return "cpu";
    }
    return "gpu";
}

std::optional<Path> from_name(std::string_view text) {
    for (const Path path : {Path::gpu, Path::cpu}) {
        if (text == name(path)) return path;
    }
    return std::nullopt;
}

bool is_software_renderer(std::string_view renderer) {
    constexpr std::string_view kSoftware[] = {"llvmpipe", "softpipe", "swrast", "software rasterizer",
                                              "swiftshader"};
    return std::ranges::any_of(
        kSoftware, [&](std::string_view software) { return contains_ignoring_case(renderer, software); });
}

Decision decide(const Inputs& inputs, const std::function<Probe()>& probe) {
    const std::string prefix = "rendering: ";
    if (!inputs.engine_variables.empty()) {
        std::string set;
        for (const auto& [variable, value] : inputs.engine_variables) {
            if (!set.empty()) set += ", ";
            set.append(variable).append("=").append(value);
        }
        Decision decision;
        decision.line = prefix + "left to the engine, " + set + " set in the environment";
        return decision;
    }
    if (inputs.setting && *inputs.setting != kAuto) {
        if (const auto path = from_name(*inputs.setting)) {
            Decision decision;
            decision.path = *path;
            decision.shell_sets_policy = true;
            decision.line = prefix + std::string(name(*path)) + ", " + std::string(kKey) + " = " +
                            *inputs.setting + " in the settings file";
            return decision;
        }
        return automatic(probe(), prefix + "unknown " + std::string(kKey) + " " + quoted(*inputs.setting) +
                                      " in the settings file (auto, gpu or cpu); ");
    }
    return automatic(probe(), prefix);
}

}  // namespace glow::rendering_path
