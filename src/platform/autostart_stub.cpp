#include "platform/autostart.hpp"

// Placeholder until the autostart back ends land.
namespace glow::platform {
Status enable_autostart(const AutostartEntry&) { return make_error("autostart is not available in this build yet"); }
Status disable_autostart(const AutostartEntry&) { return make_error("autostart is not available in this build yet"); }
Result<bool> autostart_enabled(const AutostartEntry&) { return make_error("autostart is not available in this build yet"); }
}  // namespace glow::platform
