#include "platform/status_lines.hpp"

#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace glow::platform {
namespace {

void write_line(std::FILE* stream, std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

}  // namespace

StatusLines stdio_status_lines() {
#ifdef _WIN32
    // The lines end in a bare line feed, as on every platform; the C runtime's text mode would
    // turn it into CR LF.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    return {[](std::string_view line) { write_line(stdout, line); },
            [](std::string_view line) { write_line(stderr, line); }};
}

}  // namespace glow::platform
