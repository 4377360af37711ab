#include "core/proc_stat.hpp"

#include <charconv>

namespace glow::procfs {
namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

template <typename Number>
std::optional<Number> number(std::string_view text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<Stat> parse_stat(std::string_view line) {
    const auto open = line.find(" (");
    const auto close = line.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close <= open + 2)
        return std::nullopt;
    const auto pid = number<long>(line.substr(0, open));
    // After the name: " S 1234 ..." (one state letter, then the parent's id).
    std::string_view rest = line.substr(close + 1);
    if (rest.size() < 4 || rest[0] != ' ' || rest[2] != ' ') return std::nullopt;
    rest.remove_prefix(3);
    const auto ppid = number<long>(rest.substr(0, rest.find(' ')));
    if (!pid || !ppid) return std::nullopt;
    return Stat{*pid, std::string(line.substr(open + 2, close - open - 2)), *ppid};
}

std::optional<int> raised_oom_score_adj(std::string_view current) {
    const auto value = number<int>(trimmed(current));
    if (!value || *value >= kContentOomScoreAdj) return std::nullopt;
    return kContentOomScoreAdj;
}

}  // namespace glow::procfs
