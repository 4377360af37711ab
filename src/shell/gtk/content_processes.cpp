/*
 * Takes one snapshot of /proc, indexed by parent pid, then walks it down from the shell's own pid
 * and rewrites the out-of-memory score of descendants whose name matches. Processes started after
 * the snapshot are missed until the next call. No state is kept between calls.
 */
#include "shell/gtk/content_processes.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/proc_stat.hpp"

namespace glow::shell::gtk {
namespace {

// The kernel cuts names to 15 bytes: "WebKitWebProcess" reads back like this.
constexpr std::string_view kContentProcessName = "WebKitWebProces";

std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    // Reads to the end of the stream, since /proc files report size 0; a file that cannot be
    // opened gives an empty string.
    text << in.rdbuf();
    return text.str();
}

}  // namespace

void mark_content_processes() {
    std::multimap<long, procfs::Stat> children;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const auto name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (auto stat = procfs::parse_stat(read_text(entry.path() / "stat"))) {
            const long parent = stat->ppid;
            children.emplace(parent, std::move(*stat));
        }
    }
    std::vector<long> pending{static_cast<long>(::getpid())};
    while (!pending.empty()) {
        const long parent = pending.back();
        pending.pop_back();
        const auto [first, last] = children.equal_range(parent);
        for (auto it = first; it != last; ++it) {
            // Queued before the name check, so the walk also passes through differently named
            // processes: shell 100, wrapper 200, content process 300.
            pending.push_back(it->second.pid);
            if (it->second.comm != kContentProcessName) continue;
            const auto file =
                std::filesystem::path("/proc") / std::to_string(it->second.pid) / "oom_score_adj";
            if (const auto raised = procfs::raised_oom_score_adj(read_text(file))) {
                // A refused open or write raises no exception, and the walk goes on.
                std::ofstream out(file);
                out << *raised << '\n';
            }
        }
    }
}

}  // namespace glow::shell::gtk
