/*
 * Checks how the shell settles on GPU or CPU rendering and how it explains the choice. decide()
 * takes the engine's environment variables, the rendering value from the settings file and a
 * callback that probes the GL renderer; it returns a path, whether the shell sets the policy, and
 * one line of explanation. is_software_renderer() is tested apart, on renderer names. The last
 * test covers the way from the settings file to the rendering value.
 */
#include "core/rendering_path.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/engine_choice.hpp"

namespace glow::rendering_path {
namespace {

TEST(RenderingPath, SoftwareRenderers) {
    struct Case {
        std::string_view renderer;
        bool software;
    };
    // Case is ignored and the telling word may stand anywhere, as in "Mesa X11 SWRAST". "LLVM"
    // alone must not count, because the AMD driver names it too while running on a real GPU. An
    // empty name is not taken for software.
    const std::vector<Case> cases{
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"Mesa X11 SWRAST", true},
        {"Google SwiftShader", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", false},
        {"V3D 4.2", false},
        {"virgl (Intel(R) UHD Graphics 620 (KBL GT2))", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_software_renderer(c.renderer), c.software) << c.renderer;
}

TEST(RenderingPath, Decision) {
    // A probe holds the renderer's name if there is one, the reason if there is none, and whether
    // a DRM render node exists.
    const Probe llvmpipe{"llvmpipe (LLVM 15.0.6, 256 bits)", {}, false};
    const Probe llvmpipe_with_node{"llvmpipe (LLVM 15.0.6, 256 bits)", {}, true};
    const Probe intel{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", {}, true};
    const Probe nothing_no_node{std::nullopt, "eglInitialize failed (EGL error 0x3001)", false};
    const Probe nothing_with_node{std::nullopt, "EGL has no surfaceless platform", true};
    const std::vector<std::pair<std::string, std::string>> none;
    struct Case {
        std::vector<std::pair<std::string, std::string>> variables;
        // No value means the key is not set and passes silently; an empty string is an unknown
        // value and is reported.
        std::optional<std::string> setting;
        Probe probe;
        Path path;
        // False in the cases with an engine variable set. Their path stays gpu even beside a cpu
        // setting, so path tells something only when this is true.
        bool shell_sets_policy;
        // Whether decide() had to call the probe, which it should do only when neither a variable
        // nor a valid setting has settled the matter.
        bool probed;
        std::string line;
    };
    // Variables come first, then a valid setting, then the probe. The probe shapes the wording but
    // not the path: llvmpipe still gives gpu, and cpu comes only from "rendering = cpu". Setting
    // values are case-sensitive, so "GPU" is unknown and the probe is made after all. A variable
    // with an empty value counts as set and is shown as "NAME=".
    const std::vector<Case> cases{
        // automatic: the GL path everywhere; the line says where direct painting would cost less
        {none, std::nullopt, llvmpipe, Path::gpu, true, true,
         "rendering: gpu, the GL renderer \"llvmpipe (LLVM 15.0.6, 256 bits)\" is software only (rendering = "
         "cpu costs less CPU there, but the engine then leaves a starting clip paused now and then)"},
        {none, std::nullopt, llvmpipe_with_node, Path::gpu, true, true,
         "rendering: gpu, the GL renderer \"llvmpipe (LLVM 15.0.6, 256 bits)\" is software only (rendering = "
         "cpu costs less CPU there, but the engine then leaves a starting clip paused now and then)"},
        {none, "auto", intel, Path::gpu, true, true,
         "rendering: gpu, the GL renderer \"Mesa Intel(R) UHD Graphics 620 (KBL GT2)\" is a GPU's"},
        // no renderer: the line says why and whether there is a render node
        {none, std::nullopt, nothing_no_node, Path::gpu, true, true,
         "rendering: gpu, no GL renderer (eglInitialize failed (EGL error 0x3001)) and no DRM render node"},
        {none, std::nullopt, nothing_with_node, Path::gpu, true, true,
         "rendering: gpu, no GL renderer (EGL has no surfaceless platform) and a DRM render node"},
        // the settings file wins over the probe, which is then not made
        {none, "gpu", llvmpipe, Path::gpu, true, false,
         "rendering: gpu, rendering = gpu in the settings file"},
        {none, "cpu", intel, Path::cpu, true, false, "rendering: cpu, rendering = cpu in the settings file"},
        // a value the shell does not know: said, and chosen automatically
        {none, "GPU", llvmpipe, Path::gpu, true, true,
         "rendering: unknown rendering \"GPU\" in the settings file (auto, gpu or cpu); gpu, the GL renderer "
         "\"llvmpipe (LLVM 15.0.6, 256 bits)\" is software only (rendering = cpu costs less CPU there, but "
         "the engine then leaves a starting clip paused now and then)"},
        {none, "", intel, Path::gpu, true, true,
         "rendering: unknown rendering \"\" in the settings file (auto, gpu or cpu); gpu, the GL renderer "
         "\"Mesa Intel(R) UHD Graphics 620 (KBL GT2)\" is a GPU's"},
        // the operator's engine variable wins over the file and the probe: the shell sets nothing
        {{{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}},
         "gpu",
         intel,
         Path::gpu,
         false,
         false,
         "rendering: left to the engine, WEBKIT_DISABLE_COMPOSITING_MODE=1 set in the environment"},
        {{{"WEBKIT_FORCE_COMPOSITING_MODE", "1"}},
         "cpu",
         llvmpipe,
         Path::gpu,
         false,
         false,
         "rendering: left to the engine, WEBKIT_FORCE_COMPOSITING_MODE=1 set in the environment"},
        {{{"WEBKIT_DISABLE_COMPOSITING_MODE", ""}, {"WEBKIT_FORCE_COMPOSITING_MODE", "1"}},
         std::nullopt,
         llvmpipe,
         Path::gpu,
         false,
         false,
         "rendering: left to the engine, WEBKIT_DISABLE_COMPOSITING_MODE=, WEBKIT_FORCE_COMPOSITING_MODE=1 "
         "set in "
         "the environment"},
    };
    for (const auto& c : cases) {
        bool probed = false;
        // The callback records that it ran, which is how the test sees a skipped probe; the
        // decision alone would not show it.
        const auto decision = decide({c.variables, c.setting}, [&] {
            probed = true;
            return c.probe;
        });
        EXPECT_EQ(decision.path, c.path) << c.line;
        EXPECT_EQ(decision.shell_sets_policy, c.shell_sets_policy) << c.line;
        EXPECT_EQ(probed, c.probed) << c.line;
        // The line is compared whole, so it needs no extra text on failure.
        EXPECT_EQ(decision.line, c.line);
    }
}

// The key shares the engine's settings file: read there, and not reported as unknown.
TEST(RenderingPath, SettingsFileKey) {
    using engine_choice::FileRead;
    using State = FileRead::State;
    struct Case {
        FileRead file;
        // What decide() would get as its setting; no value leads to the automatic choice.
        std::optional<std::string> rendering;
    };
    // The file is judged as a whole before the key is read: a repeated key or a line without '='
    // gives no value, not the first one found. An unreadable file and a default FileRead end the
    // same way, without an error.
    const std::vector<Case> cases{
        {{State::read, "engine=webkit\nrendering = cpu\n", {}}, "cpu"},
        {{State::read, "rendering=gpu\n", {}}, "gpu"},
        {{State::read, "engine=webkit\n", {}}, std::nullopt},
        {{State::read, "rendering=cpu\nrendering=gpu\n", {}}, std::nullopt},  // unusable file
        {{State::read, "rendering cpu\n", {}}, std::nullopt},
        {{State::unreadable, {}, "Permission denied"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine_choice::rendering_setting(c.file), c.rendering) << c.file.text;
    // Both readers of the file must know the key, or a valid rendering line would be reported as a
    // problem on the engine's side.
    EXPECT_TRUE(engine_choice::parse_file("rendering=cpu\n").problems.empty());
    // The notes must stay empty with both keys present; the path "p" is a dummy that would show up
    // only in a note.
    EXPECT_EQ(engine_choice::choose({}, {State::read, "rendering=cpu\nengine=chromium\n", {}}, "p").notes,
              std::vector<std::string>{});
}

}  // namespace
}  // namespace glow::rendering_path
