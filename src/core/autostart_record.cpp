#include "core/autostart_record.hpp"

#include <algorithm>

namespace glow::autostart {

std::wstring run_command_line(std::wstring_view executable, std::span<const std::wstring> arguments) {
    std::wstring line = L"\"";
    line += executable;
    line += L"\" ";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) line += L' ';
        line += arguments[i];
    }
    return line;
}

Approval approval_from_bytes(std::span<const unsigned char> bytes) {
    if (bytes.size() < 8) return Approval::undetermined;
    // Only the tail counts: for the twelve bytes of kApprovedOn these are bytes 4 to 11, so the
    // leading 0x02 is not looked at.
    const auto tail = bytes.last(8);
    return std::all_of(tail.begin(), tail.end(), [](unsigned char b) { return b == 0; }) ? Approval::on
                                                                                         : Approval::off;
}

bool registration_only(std::span<const std::string> arguments) {
    return arguments.size() > 1 &&
           std::find(arguments.begin() + 1, arguments.end(), kRegisterOnlySwitch) != arguments.end();
}

std::string desktop_file_name(std::string_view identifier) {
    return std::string(identifier) + ".desktop";
}

namespace {

// Escapes of a desktop-entry string value, applied after the Exec quoting: a backslash, and the
// control characters a value cannot hold literally.
std::string escape_value(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    // Dropping the carriage return lets files with CRLF line ends read the same.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

}  // namespace

std::string quote_exec_argument(std::string_view argument) {
    std::string out = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        if (c == '%') out += '%';  // field codes are expanded even inside quotes
        out += c;
    }
    out += '"';
    return out;
}

std::string desktop_entry(std::string_view name, std::string_view executable,
                          std::span<const std::string> arguments) {
    std::string exec = quote_exec_argument(executable);
    for (const auto& argument : arguments) {
        exec += ' ';
        exec += quote_exec_argument(argument);
    }
    std::string entry = "[Desktop Entry]\nType=Application\nName=";
    entry += escape_value(name);
    entry += "\nExec=";
    // The order matters, since a reader undoes the value escapes first: a dollar sign becomes \$
    // by quoting and \\$ here, and one backslash ends up as four.
    entry += escape_value(exec);
    entry += "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    return entry;
}

DesktopEntryState read_desktop_entry(std::string_view text) {
    DesktopEntryState state;
    bool in_main_group = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = trim(text.substr(0, end));
        // A last line without a newline empties the text, which ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Keys under other groups, such as a desktop action's own Exec, must not count.
            in_main_group = line == "[Desktop Entry]";
            continue;
        }
        // The first equals sign splits the line, so a value may contain more of them.
        const auto eq = line.find('=');
        if (!in_main_group || eq == std::string_view::npos) continue;
        const std::string_view key = trim(line.substr(0, eq));
        const std::string_view value = trim(line.substr(eq + 1));
        // The last Exec decides, so a later empty one clears registered; switched_off, once set,
        // stays set.
        if (key == "Exec")
            state.registered = !value.empty();
        else if (key == "Hidden" && value == "true")
            state.switched_off = true;
        else if (key == "X-GNOME-Autostart-enabled" && value == "false")
            state.switched_off = true;
    }
    return state;
}

}  // namespace glow::autostart
