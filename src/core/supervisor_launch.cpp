#include "core/supervisor_launch.hpp"

#include <algorithm>
#include <utility>

namespace glow::supervisor_launch {

bool started_by_supervisor(std::span<const std::string> arguments) {
    return std::any_of(arguments.begin(), arguments.end(),
                       [](const std::string& argument) { return argument == kNoWatchdogSwitch; });
}

namespace {

// Decodes the sequence at the start of `text` (not empty): returns how many bytes it takes and
// whether they form one valid UTF-8 character. An invalid sequence takes its maximal well-started
// prefix (at least one byte), the unit that one U+FFFD replaces.
std::pair<std::size_t, bool> next_sequence(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {1, true};
    std::size_t length = 0;
    unsigned char low = 0x80;   // allowed range of the second byte; overlong forms, surrogates and
    unsigned char high = 0xBF;  // code points above U+10FFFF are excluded here
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {1, false};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= text.size()) return {i, false};
        const unsigned char lo = i == 1 ? low : 0x80;
        const unsigned char hi = i == 1 ? high : 0xBF;
        if (byte(i) < lo || byte(i) > hi) return {i, false};
    }
    return {length, true};
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const auto [taken, valid] = next_sequence(bytes);
        if (valid)
            out.append(bytes.substr(0, taken));
        else
            out.append("\xEF\xBF\xBD");
        bytes.remove_prefix(taken);
    }
    return out;
}

std::string not_found_line(std::string_view path) {
    return "Warning: Watchdog binary not found at " + lossy_utf8(path) + "\n";
}

std::string spawning_line(std::uint32_t pid, std::string_view path) {
    return "Spawning watchdog to monitor PID " + std::to_string(pid) + ": " + lossy_utf8(path) + "\n";
}

std::string failed_line(std::string_view error) {
    return "Failed to spawn watchdog: " + std::string(error) + "\n";
}

}  // namespace glow::supervisor_launch
