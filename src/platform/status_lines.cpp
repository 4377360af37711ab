#include "platform/status_lines.hpp"

#include <cstdio>

#include "platform/log_file.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace glow::platform {
namespace {

void write_line(std::FILE* stream, std::string_view line) {
#ifdef _WIN32
    // The lines end in a bare line feed, as on every platform; the C runtime's text mode would
    // turn it into CR LF.
    static const bool binary = [] {
        _setmode(_fileno(stdout), _O_BINARY);
        _setmode(_fileno(stderr), _O_BINARY);
        return true;
    }();
    (void)binary;
#endif
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

}  // namespace

void write_output_line(std::string_view line) {
    write_line(stdout, line);
    if (auto* log = shell_log()) log->append("out", line);
}

void write_error_line(std::string_view line) {
    write_line(stderr, line);
    if (auto* log = shell_log()) log->append("err", line);
}

StatusLines stdio_status_lines() {
    return {[](std::string_view line) { write_output_line(line); },
            [](std::string_view line) { write_error_line(line); }};
}

}  // namespace glow::platform
