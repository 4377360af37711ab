/*
 * Turns a dotted version text into three numbers that compare as a version, giving nullopt for
 * every other form.
 */
#pragma once

#include <compare>
#include <optional>
#include <string_view>

namespace glow {

struct SemVer {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;
    // Compares in declaration order, major first, so 1.10.0 is greater than 1.9.9; reordering the
    // fields would change that.
    friend constexpr auto operator<=>(const SemVer&, const SemVer&) = default;
};

// Parses "MAJOR.MINOR.PATCH" (no pre-release or build suffix, no leading zeros except "0").
constexpr std::optional<SemVer> parse_semver(std::string_view text) {
    unsigned parts[3] = {0, 0, 0};
    std::size_t part = 0;
    std::size_t digits = 0;
    bool leading_zero = false;
    for (char c : text) {
        if (c == '.') {
            if (digits == 0 || part == 2) return std::nullopt;
            ++part;
            digits = 0;
            leading_zero = false;
            continue;
        }
        if (c < '0' || c > '9' || leading_zero) return std::nullopt;
        if (digits == 0 && c == '0') leading_zero = true;
        const unsigned digit = static_cast<unsigned>(c - '0');
        // Tests before multiplying, since unsigned arithmetic would wrap silently. With 429496729
        // read so far, a 5 passes (limit 429496729) and a 6 fails (limit 429496728).
        if (parts[part] > (4294967295U - digit) / 10U) return std::nullopt;
        parts[part] = parts[part] * 10U + digit;
        ++digits;
    }
    if (part != 2 || digits == 0) return std::nullopt;
    return SemVer{parts[0], parts[1], parts[2]};
}

}  // namespace glow
