/*
 * Settles the engine from the command line first and the settings file second, starting from the
 * default and replacing it only with a name that from_name accepts. The file's text goes through
 * parse_file, which splits it into raw values without judging them; choose then checks the engine
 * value and turns whatever was wrong into notes. rendering_setting parses the same text again for
 * the other key and stays silent about faults. Nothing here reads files or prints: callers pass in
 * the contents and get the messages back.
 */
#include "core/engine_choice.hpp"

#include <algorithm>
#include <set>
#include <utility>

namespace glow::engine_choice {
namespace {

// Lines are split at '\n' alone, so '\r' is trimmed here to make files with "\r\n" endings work.
constexpr std::string_view kBlanks = " \t\r";

// The result is a view into the caller's text and lives no longer than that text.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

std::string default_tail() {
    return "using the default engine " + std::string(name(kDefault));
}

std::string choices() {
    return std::string(name(Engine::webkit)) + " or " + std::string(name(Engine::chromium));
}

}  // namespace

std::string_view name(Engine engine) {
    switch (engine) {
        case Engine::webkit:
            return "webkit";
        case Engine::chromium:
            return "chromium";
    }
    return "webkit";
}

std::optional<Engine> from_name(std::string_view name_text) {
    // Compares against name(), so the accepted spellings match the printed ones exactly, case
    // included.
    for (const Engine engine : {Engine::webkit, Engine::chromium}) {
        if (name_text == name(engine)) return engine;
    }
    return std::nullopt;
}

FileSettings parse_file(std::string_view text) {
    FileSettings settings;
    if (text.size() > kMaxFileBytes) {
        settings.unusable = "longer than " + std::to_string(kMaxFileBytes) + " bytes";
        return settings;
    }
    if (text.find('\0') != std::string_view::npos) {
        settings.unusable = "not a text file";
        return settings;
    }
    // Unknown keys are recorded too, so repeating one of them also makes the file unusable.
    std::set<std::string, std::less<>> seen;
    std::size_t number = 0;
    while (!text.empty()) {
        ++number;
        const auto end = text.find('\n');
        const std::string_view raw = text.substr(0, end);
        // A last line without '\n' leaves an empty rest, which ends the loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        std::string_view line = trim(raw);
        // A byte-order mark some editors put first.
        if (number == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line = trim(line.substr(3));
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        const auto equals = line.find('=');
        const std::string where = "line " + std::to_string(number);
        if (equals == std::string_view::npos) {
            // Values from earlier lines stay set in the result, so callers must test unusable
            // before using them.
            settings.unusable = where + ": expected key = value";
            return settings;
        }
        // Only the first '=' splits: "a = b = c" gives key "a" and value "b = c".
        const std::string_view key = trim(line.substr(0, equals));
        const std::string_view value = trim(line.substr(equals + 1));
        if (key.empty()) {
            settings.unusable = where + ": no key before '='";
            return settings;
        }
        if (!seen.emplace(key).second) {
            settings.unusable = where + ": \"" + std::string(key) + "\" is given twice";
            return settings;
        }
        if (key == kKey) {
            // "engine =" stores an empty string, not nullopt, so choose reports it as an unknown
            // engine.
            settings.engine = std::string(value);
        } else if (key == kRenderingKey) {
            settings.rendering = std::string(value);
        } else {
            settings.problems.push_back(where + ": unknown key \"" + std::string(key) + "\" ignored");
        }
    }
    return settings;
}

Choice choose(const std::vector<std::string>& arguments, const FileRead& file, std::string_view file_path) {
    Choice choice;
    // Searching from the back makes the last switch win. A bare "--engine" matches as well, so
    // "--engine chromium" in two arguments counts as a switch with an empty value.
    const auto given = std::find_if(arguments.rbegin(), arguments.rend(), [](const std::string& argument) {
        return argument.starts_with(kSwitch) || argument == kSwitch.substr(0, kSwitch.size() - 1);
    });
    if (given != arguments.rend()) {
        // The bare form has 8 characters against the switch's 9, and substr(9) on it would throw.
        const std::string_view value = given->size() >= kSwitch.size()
                                           ? std::string_view(*given).substr(kSwitch.size())
                                           : std::string_view{};
        if (auto engine = from_name(value)) {
            choice.engine = *engine;
        } else {
            choice.notes.push_back("engine: unknown engine \"" + std::string(value) + "\" in " + *given +
                                   " (" + choices() + "); " + default_tail());
        }
        // Even a switch with a bad value ends the search here: the default is used and the file is
        // not consulted.
        return choice;
    }

    const std::string in_file = "engine: settings file " + std::string(file_path);
    switch (file.state) {
        case FileRead::State::absent:
            return choice;
        case FileRead::State::unreadable:
            choice.notes.push_back(in_file + " cannot be read (" + file.reason + "); " + default_tail());
            return choice;
        case FileRead::State::read:
            break;
    }
    const auto settings = parse_file(file.text);
    if (settings.unusable) {
        choice.notes.push_back(in_file + " is ignored, " + *settings.unusable + "; " + default_tail());
        return choice;
    }
    // These lines were merely skipped, so they are noted and the engine value still counts.
    for (const auto& problem : settings.problems) choice.notes.push_back(in_file + ", " + problem);
    if (!settings.engine) return choice;
    if (auto engine = from_name(*settings.engine)) {
        choice.engine = *engine;
    } else {
        choice.notes.push_back(in_file + ": unknown engine \"" + *settings.engine + "\" (" + choices() +
                               "); " + default_tail());
    }
    return choice;
}

std::optional<std::string> rendering_setting(const FileRead& file) {
    if (file.state != FileRead::State::read) return std::nullopt;
    auto settings = parse_file(file.text);
    if (settings.unusable) return std::nullopt;
    // A member of a local is not moved implicitly on return, hence the explicit move; it stays
    // nullopt when the key was not given.
    return std::move(settings.rendering);
}

}  // namespace glow::engine_choice
