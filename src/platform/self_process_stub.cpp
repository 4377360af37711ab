#include "platform/self_process.hpp"

// Placeholder until the process back ends land.
namespace glow::platform {
Result<std::filesystem::path> executable_path() { return make_error("executable path not available yet"); }
std::uint32_t process_id() { return 0; }
std::vector<std::string> process_arguments() { return {}; }
Status relaunch_self(const std::vector<std::string>&) { return make_error("relaunch not available yet"); }
}  // namespace glow::platform
