#include "platform/status_lines.hpp"

#include <cstdio>

namespace glow::platform {
namespace {

void write_line(std::FILE* stream, std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

}  // namespace

StatusLines stdio_status_lines() {
    return {[](std::string_view line) { write_line(stdout, line); },
            [](std::string_view line) { write_line(stderr, line); }};
}

}  // namespace glow::platform
