#pragma once

#include <optional>
#include <string>
#include <string_view>

// What the shell reads of another process in Linux's /proc: who its parent is, what it is called,
// and the out-of-memory score it should have. Pure: the caller reads the files.
namespace glow::procfs {

struct Stat {
    long pid = 0;
    std::string comm;  // the program's name, as the kernel cuts it (15 bytes)
    long ppid = 0;
};

// One /proc/<pid>/stat line: "pid (comm) state ppid ...". The name may hold spaces and
// parentheses; it ends at the line's last ')'.
std::optional<Stat> parse_stat(std::string_view line);

// The kernel's out-of-memory killer ends the process with the highest score first. Content
// processes get at least this adjustment (the shell, its supervisor and the compositor keep 0),
// as Chromium gives its renderers. Raising a process's own user's score needs no privilege.
inline constexpr int kContentOomScoreAdj = 300;

// The value to write to a content process's oom_score_adj, given the text read from it; nullopt
// when it is high enough already or the text is not a number.
std::optional<int> raised_oom_score_adj(std::string_view current);

}  // namespace glow::procfs
