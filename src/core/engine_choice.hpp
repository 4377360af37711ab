#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Which web engine a Linux shell runs: WebKitGTK in process, or Debian's Chromium driven over its
// DevTools pipe. Chosen at every start, from the command line or else from a small settings file
// in the user's config folder, because the supervisor restarts a crashed shell with nothing but
// "--no-watchdog": only the file survives that restart.
namespace glow::engine_choice {

enum class Engine { webkit, chromium };

// The engine of a shell that is told nothing. One constant, so that the default follows the
// playback measurements without touching anything else.
inline constexpr Engine kDefault = Engine::webkit;

// The command-line switch: "--engine=webkit" or "--engine=chromium".
inline constexpr std::string_view kSwitch = "--engine=";
// The settings file, in "$XDG_CONFIG_HOME/<identifier>/" (~/.config when unset), and its key.
inline constexpr std::string_view kFileName = "player.conf";
inline constexpr std::string_view kKey = "engine";
// The file's other key: how the WebKitGTK engine draws (core/rendering_path.hpp).
inline constexpr std::string_view kRenderingKey = "rendering";
// A settings file longer than this is not one a person wrote.
inline constexpr std::size_t kMaxFileBytes = std::size_t{64} * 1024;

std::string_view name(Engine engine);
std::optional<Engine> from_name(std::string_view name_text);

// What the settings file says. Its format: one "key = value" per line; blank lines and lines
// starting with '#' or ';' are ignored; blanks around key and value are trimmed. A line without
// '=', an empty key or a key given twice makes the whole file unusable; an unknown key is
// reported and skipped, so that a newer file still works with an older shell.
struct FileSettings {
    std::optional<std::string> engine;     // the value as written, not yet checked
    std::optional<std::string> rendering;  // the same for kRenderingKey
    std::vector<std::string> problems;     // reported, the file still counts
    std::optional<std::string> unusable;   // why nothing of the file counts
};
FileSettings parse_file(std::string_view text);

// The settings file as the shell found it.
struct FileRead {
    enum class State { absent, read, unreadable } state = State::absent;
    std::string text;    // read: its contents
    std::string reason;  // unreadable: why
};

struct Choice {
    Engine engine = kDefault;
    // One line each for standard error (no trailing newline): what was wrong and what is used.
    std::vector<std::string> notes;
};

// The engine for a shell started with `arguments` (program name excluded) and the settings file
// `file` at `file_path` (named in the notes). A valid switch wins over the file; the last switch
// given counts. An unknown value, in either place, or an unusable file gives the default engine.
Choice choose(const std::vector<std::string>& arguments, const FileRead& file, std::string_view file_path);

// The file's rendering value as written, when the file was read and is usable (what is wrong with
// it is reported by choose()).
std::optional<std::string> rendering_setting(const FileRead& file);

}  // namespace glow::engine_choice
