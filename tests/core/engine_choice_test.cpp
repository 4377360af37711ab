/*
 * Checks how the browser engine is picked from command-line arguments and the text of a settings
 * file. Engine names are tested first, then parse_file() alone, then choose(), which weighs the
 * arguments against a FileRead and returns an engine with notes. State, text and error of the file
 * are handed in as values, and the path turns up in the expected notes.
 */
#include "core/engine_choice.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace glow::engine_choice {
namespace {

using State = FileRead::State;
constexpr std::string_view kPath = "/home/kiosk/.config/com.glowmere.player/player.conf";
// Notes are compared whole, so these two strings carry the exact wording of choose() and must
// change with it. kFallback spells out webkit, which ties it to kDefault.
const std::string kFile = "engine: settings file " + std::string(kPath);
const std::string kFallback = "using the default engine webkit";

TEST(EngineChoice, DefaultIsWebkit) {
    EXPECT_EQ(kDefault, Engine::webkit);
    EXPECT_EQ(name(kDefault), "webkit");
}

TEST(EngineChoice, Names) {
    // The text must match to the letter: a capital, a leading space or a longer word such as
    // "webkitgtk" gives no engine.
    struct Case {
        std::string_view text;
        std::optional<Engine> engine;
    };
    const std::vector<Case> cases{
        {"webkit", Engine::webkit},  {"chromium", Engine::chromium},
        {"Chromium", std::nullopt},  {"chrome", std::nullopt},
        {"", std::nullopt},          {" chromium", std::nullopt},
        {"webkitgtk", std::nullopt}, {"edge", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(from_name(c.text), c.engine) << c.text;
        if (c.engine) {
            EXPECT_EQ(name(*c.engine), c.text);
        }
    }
}

TEST(EngineChoice, SettingsFile) {
    struct Case {
        std::string text;
        // No value means the key is absent; an empty string means "engine=" is there with nothing
        // after it.
        std::optional<std::string> engine;
        // Lines skipped while the rest of the file still counts, unlike unusable, which rejects
        // the file as a whole.
        std::vector<std::string> problems;
        std::optional<std::string> unusable;
    };
    // A line is split at its first '=', so "engine = a = b" yields "a = b". Line numbers start at
    // 1 and count comments. The byte order mark is a literal of its own because \xBF followed by
    // the e of engine would be read as one longer hex escape. The text with a zero byte needs its
    // length, 11 + 1 + 4 = 16, or it would end at that byte.
    const std::vector<Case> cases{
        {"", std::nullopt, {}, std::nullopt},
        {"engine=chromium", "chromium", {}, std::nullopt},
        {"engine=chromium\n", "chromium", {}, std::nullopt},
        {"  engine \t=  webkit  \r\n", "webkit", {}, std::nullopt},
        {"# the kiosk in the hall\n\n; older note\nengine = chromium\n", "chromium", {}, std::nullopt},
        {"\xEF\xBB\xBF"
         "engine=chromium\n",
         "chromium",
         {},
         std::nullopt},
        {"engine=\n", "", {}, std::nullopt},
        {"engine = a = b\n", "a = b", {}, std::nullopt},
        {"zoom=2\nengine=chromium\n", "chromium", {"line 1: unknown key \"zoom\" ignored"}, std::nullopt},
        {"Engine=chromium\n", std::nullopt, {"line 1: unknown key \"Engine\" ignored"}, std::nullopt},
        {"engine chromium\n", std::nullopt, {}, "line 1: expected key = value"},
        {"# ok\n[player]\nengine=chromium\n", std::nullopt, {}, "line 2: expected key = value"},
        {"=chromium\n", std::nullopt, {}, "line 1: no key before '='"},
        {"engine=webkit\nengine=chromium\n", std::nullopt, {}, "line 2: \"engine\" is given twice"},
        {std::string("engine=chro\0mium", 16), std::nullopt, {}, "not a text file"},
        {std::string(kMaxFileBytes + 1, '#'), std::nullopt, {}, "longer than 65536 bytes"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_file(c.text);
        // Cut to 80 characters because one case is 65537 bytes long.
        EXPECT_EQ(parsed.unusable, c.unusable) << c.text.substr(0, 80);
        // For a rejected file the other two fields are left open, so unusable has to be looked at
        // first.
        if (c.unusable) continue;
        EXPECT_EQ(parsed.engine, c.engine) << c.text;
        EXPECT_EQ(parsed.problems, c.problems) << c.text;
    }
    // A comment-only file at the limit is still a file.
    EXPECT_FALSE(parse_file(std::string(kMaxFileBytes, '#')).unusable.has_value());
}

TEST(EngineChoice, SwitchWinsOverFileAndBadInputGivesTheDefault) {
    // A default FileRead behaves as no file: the default engine, and no note about it.
    const FileRead absent{};
    const FileRead chromium_file{State::read, "engine=chromium\n", {}};
    const FileRead webkit_file{State::read, "engine=webkit\n", {}};
    struct Case {
        // No program name in front: the first element is already read as a switch.
        std::vector<std::string> arguments;
        FileRead file;
        Engine engine;
        std::vector<std::string> notes;
    };
    // Bare --engine counts as a switch with an empty value, whereas --engines=chromium is passed
    // over. In the file an unknown key costs one note and chromium still wins, but a repeated
    // engine key rejects everything, even when both lines agree.
    const std::vector<Case> cases{
        {{}, absent, Engine::webkit, {}},
        {{"--no-watchdog"}, absent, Engine::webkit, {}},
        {{"--engine=chromium"}, absent, Engine::chromium, {}},
        {{"--engine=webkit"}, chromium_file, Engine::webkit, {}},
        {{"--engine=chromium"}, webkit_file, Engine::chromium, {}},
        {{"--no-watchdog"}, chromium_file, Engine::chromium, {}},
        {{}, webkit_file, Engine::webkit, {}},
        // the last switch counts
        {{"--engine=webkit", "--no-watchdog", "--engine=chromium"}, absent, Engine::chromium, {}},
        {{"--engine=chromium", "--engine=webkit"}, chromium_file, Engine::webkit, {}},
        // an unknown switch value gives the default, not the file's engine
        {{"--engine=firefox"},
         chromium_file,
         Engine::webkit,
         {"engine: unknown engine \"firefox\" in --engine=firefox (webkit or chromium); " + kFallback}},
        {{"--engine="},
         absent,
         Engine::webkit,
         {"engine: unknown engine \"\" in --engine= (webkit or chromium); " + kFallback}},
        {{"--engine"},
         chromium_file,
         Engine::webkit,
         {"engine: unknown engine \"\" in --engine (webkit or chromium); " + kFallback}},
        // something else that only starts alike is not the switch
        {{"--engines=chromium"}, absent, Engine::webkit, {}},
        {{"engine=chromium"}, absent, Engine::webkit, {}},
        // the file
        {{},
         FileRead{State::read, "engine=Chromium\n", {}},
         Engine::webkit,
         {kFile + ": unknown engine \"Chromium\" (webkit or chromium); " + kFallback}},
        {{},
         FileRead{State::read, "engine=chromium\nengine=chromium\n", {}},
         Engine::webkit,
         {kFile + " is ignored, line 2: \"engine\" is given twice; " + kFallback}},
        {{},
         FileRead{State::read, "chromium\n", {}},
         Engine::webkit,
         {kFile + " is ignored, line 1: expected key = value; " + kFallback}},
        {{},
         FileRead{State::unreadable, {}, "Permission denied"},
         Engine::webkit,
         {kFile + " cannot be read (Permission denied); " + kFallback}},
        {{},
         FileRead{State::read, "colour=blue\nengine=chromium\n", {}},
         Engine::chromium,
         {kFile + ", line 1: unknown key \"colour\" ignored"}},
        {{}, FileRead{State::read, "# nothing chosen\n", {}}, Engine::webkit, {}},
        // a valid switch never reads what is wrong with the file
        {{"--engine=chromium"}, FileRead{State::unreadable, {}, "Is a directory"}, Engine::chromium, {}},
    };
    for (const auto& c : cases) {
        const auto choice = choose(c.arguments, c.file, kPath);
        std::string shown;
        for (const auto& argument : c.arguments) shown += argument + " ";
        EXPECT_EQ(choice.engine, c.engine) << shown << "| " << c.file.text;
        // The whole list is compared, so an extra note fails as surely as a missing one.
        EXPECT_EQ(choice.notes, c.notes) << shown << "| " << c.file.text;
    }
}

}  // namespace
}  // namespace glow::engine_choice
