#pragma once

#include <string_view>
#include <vector>

#include "platform/autostart.hpp"
#include "shell/bridge.hpp"

// The three plugin modules of the shell, registered in the configuration's order.
namespace glow::shell {

// plugin:autostart|enable, |disable (answer null) and |is_enabled (answers a boolean); a failure
// answers the error's text.
std::vector<PluginOperation> autostart_plugin(platform::AutostartEntry entry);

// File-system and opener operations. They are routed so that their names exist, but the shipped
// permission set grants none of them to any page, so the bridge refuses every call before these
// run. They answer a refusal of their own should a grant ever reach them.
std::vector<PluginOperation> fs_plugin();
std::vector<PluginOperation> opener_plugin();

// Every plugin of `plugin_ids`, in that order ("autostart", "fs", "opener").
std::vector<PluginOperation> plugins_in_order(std::span<const config::Plugin> plugin_ids,
                                              const platform::AutostartEntry& autostart);

}  // namespace glow::shell
