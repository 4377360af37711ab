/*
 * Turns the configured plugin list into the flat list of named operations that run_player hands to
 * the bridge. An operation pairs a full call name with a handler that returns an Answer. Only the
 * autostart handlers reach the platform; the fs and opener ones are generated from bare names and
 * just answer a refusal.
 */
#include "shell/plugins.hpp"

namespace glow::shell {
namespace {

Answer status_answer(const Status& status) {
    return status ? success_answer("null") : failure_answer(status.error_text());
}

// Joins plugin and operation into the routed name, so "fs" and "read_file" give
// "plugin:fs|read_file". The handler captures its own copy of that name, because the local string
// is gone by the time a call arrives.
std::vector<PluginOperation> unavailable(std::string_view plugin,
                                         std::initializer_list<std::string_view> operations) {
    std::vector<PluginOperation> out;
    for (const auto operation : operations) {
        std::string name = "plugin:" + std::string(plugin) + "|" + std::string(operation);
        out.push_back({name, [name](const Payload&) {
                           return failure_answer("Command " + name + " not allowed by ACL");
                       }});
    }
    return out;
}

}  // namespace

std::vector<PluginOperation> autostart_plugin(platform::AutostartEntry entry) {
    return {
        {"plugin:autostart|enable",
         [entry](const Payload&) { return status_answer(platform::enable_autostart(entry)); }},
        {"plugin:autostart|disable",
         [entry](const Payload&) { return status_answer(platform::disable_autostart(entry)); }},
        {"plugin:autostart|is_enabled",
         [entry](const Payload&) {
             // Two levels: the outer result says whether the query worked, the inner bool is its
             // answer. Autostart being off is therefore a success carrying "false", not a failure.
             const auto enabled = platform::autostart_enabled(entry);
             return enabled ? success_answer(*enabled ? "true" : "false")
                            : failure_answer(enabled.error_text());
         }},
    };
}

std::vector<PluginOperation> fs_plugin() {
    return unavailable(
        "fs", {"read_file", "read_text_file", "write_file", "write_text_file", "read_dir", "mkdir", "remove",
               "rename", "copy_file", "exists", "stat", "watch", "unwatch"});
}

std::vector<PluginOperation> opener_plugin() {
    return unavailable("opener", {"open_url", "open_path", "reveal_item_in_dir"});
}

std::vector<PluginOperation> plugins_in_order(std::span<const config::Plugin> plugin_ids,
                                              const platform::AutostartEntry& autostart) {
    std::vector<PluginOperation> out;
    for (const auto& plugin : plugin_ids) {
        // An id that matches none of the three adds no operations and raises no error; an id
        // listed twice adds its operations twice.
        auto operations = plugin.id == "autostart" ? autostart_plugin(autostart)
                          : plugin.id == "fs"      ? fs_plugin()
                          : plugin.id == "opener"  ? opener_plugin()
                                                   : std::vector<PluginOperation>{};
        for (auto& operation : operations) out.push_back(std::move(operation));
    }
    return out;
}

}  // namespace glow::shell
