/*
 * Builds the child's command line, reserving 16 extra characters: two quotes, a space and the
 * flag.
 */
#include "command_line.hpp"

namespace glow::watchdog {

std::wstring restart_command_line(std::wstring_view program) {
    std::wstring line;
    line.reserve(program.size() + 16);
    line += L'"';
    line += program;
    line += L"\" --no-watchdog";
    return line;
}

}  // namespace glow::watchdog
