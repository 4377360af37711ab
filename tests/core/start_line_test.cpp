/*
 * Checks the start line in three steps: the full text for an engine and a rendering word, the word
 * rendering_of picks for a ready-made decision, and the word for decisions that
 * rendering_path::decide makes from inputs.
 */
#include "core/start_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace glow::start_line {
namespace {

TEST(StartLine, NamesVersionEngineAndRendering) {
    const auto& identity = config::builtin().identity;
    // The version is joined in by literal concatenation, so GLOW_TEST_VERSION must be defined as a
    // quoted string.
    const std::string head = "Glowmere Player " GLOW_TEST_VERSION " starting: engine ";
    struct Case {
        std::string_view engine;
        std::string_view rendering;
        std::string line;
    };
    const std::vector<Case> cases{
        {"webkit", "gpu", head + "webkit, rendering gpu\n"},
        {"webkit", "cpu", head + "webkit, rendering cpu\n"},
        {"webkit", kEngineVariableRenders, head + "webkit, rendering left to the engine\n"},
        {"webkit", kNoDisplay, head + "webkit, rendering none (no display)\n"},
        {"chromium", kBrowserRenders, head + "chromium, rendering the browser's own\n"},
        {"edge", kBrowserRenders, head + "edge, rendering the browser's own\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(text(identity, c.engine, c.rendering), c.line) << c.line;
}

TEST(StartLine, RenderingOfWebKitDecision) {
    using rendering_path::Decision;
    using rendering_path::Path;
    // The decision's second field is looked at before its path: {gpu, false} gives
    // kEngineVariableRenders, not "gpu". Its third field, the decision's own line, serves here
    // only to label a failing row.
    struct Case {
        Decision decision;
        std::string_view rendering;
    };
    const std::vector<Case> cases{
        {{Path::gpu, true, "rendering: gpu, ..."}, "gpu"},
        {{Path::cpu, true, "rendering: cpu, rendering = cpu in the settings file"}, "cpu"},
        // An engine variable decided: the shell set nothing, whatever the default path says.
        {{Path::gpu, false, "rendering: left to the engine, ..."}, kEngineVariableRenders},
    };
    for (const auto& c : cases) EXPECT_EQ(rendering_of(c.decision), c.rendering) << c.decision.line;
}

TEST(StartLine, DecidedForRealInputs) {
    // Through the real decision: the operator's variable, the file's value, and the automatic choice.
    const auto probe = [] { return rendering_path::Probe{"llvmpipe", {}, false}; };
    rendering_path::Inputs by_variable;
    // One engine variable is enough for the decision to be left to the engine, so neither gpu nor
    // cpu is reported.
    by_variable.engine_variables = {{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}};
    rendering_path::Inputs by_file;
    by_file.setting = "cpu";
    // With neither a variable nor a setting the choice is automatic, and gpu is expected even
    // though the probe names llvmpipe, Mesa's software renderer.
    rendering_path::Inputs automatic;
    EXPECT_EQ(rendering_of(rendering_path::decide(by_variable, probe)), kEngineVariableRenders);
    EXPECT_EQ(rendering_of(rendering_path::decide(by_file, probe)), "cpu");
    EXPECT_EQ(rendering_of(rendering_path::decide(automatic, probe)), "gpu");
}

}  // namespace
}  // namespace glow::start_line
