#include "core/windows_command_line.hpp"

namespace glow {

void append_quoted_argument(std::wstring& command_line, std::wstring_view argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        command_line += argument;
        return;
    }
    command_line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes double only where a quote follows them; the quote itself is escaped.
        command_line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        command_line += c;
    }
    command_line.append(backslashes * 2, L'\\');  // so the closing quote stays a quote
    command_line += L'"';
}

std::wstring build_command_line(std::wstring_view program, std::span<const std::wstring> arguments) {
    std::wstring line;
    append_quoted_argument(line, program);
    for (const auto& argument : arguments) {
        line += L' ';
        append_quoted_argument(line, argument);
    }
    return line;
}

// The rules of the Microsoft C runtime (since 2008): 2n backslashes + quote give n backslashes
// and toggle quoting; 2n+1 backslashes + quote give n backslashes and a literal quote; a quote
// directly after a closing quote inside a quoted run is a literal quote. The program name (first
// argument) ends at the first space or tab outside quotes and takes backslashes literally.
std::vector<std::wstring> split_command_line(std::wstring_view line) {
    std::vector<std::wstring> out;
    std::size_t i = 0;
    const auto n = line.size();

    std::wstring program;
    bool quoted = false;
    for (; i < n; ++i) {
        const wchar_t c = line[i];
        if (c == L'"') {
            quoted = !quoted;
            continue;
        }
        if (!quoted && (c == L' ' || c == L'\t')) break;
        program += c;
    }
    out.push_back(std::move(program));

    while (true) {
        while (i < n && (line[i] == L' ' || line[i] == L'\t')) ++i;
        if (i >= n) break;
        std::wstring arg;
        quoted = false;
        for (; i < n; ++i) {
            const wchar_t c = line[i];
            if (c == L'\\') {
                std::size_t backslashes = 0;
                while (i < n && line[i] == L'\\') {
                    ++backslashes;
                    ++i;
                }
                if (i < n && line[i] == L'"') {
                    arg.append(backslashes / 2, L'\\');
                    if (backslashes % 2 == 1) {
                        arg += L'"';
                        continue;
                    }
                    --i;  // the quote is handled by the next round
                } else {
                    arg.append(backslashes, L'\\');
                    --i;
                }
                continue;
            }
            if (c == L'"') {
                if (quoted && i + 1 < n && line[i + 1] == L'"') {
                    arg += L'"';
                    ++i;
                    continue;
                }
                quoted = !quoted;
                continue;
            }
            if (!quoted && (c == L' ' || c == L'\t')) break;
            arg += c;
        }
        out.push_back(std::move(arg));
    }
    return out;
}

}  // namespace glow
