#pragma once

#include <asio/awaitable.hpp>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/commands.hpp"
#include "core/call.hpp"
#include "core/config.hpp"
#include "shell/engine.hpp"
#include "shell/runtime.hpp"

// The shell's side of the page bridge: the permission check, plugin routes, the command table and
// one task per call on the worker pool.
namespace glow::shell {

// A page command: decodes its own arguments from the payload and produces the answer.
struct CommandEntry {
    std::string_view name;
    std::function<asio::awaitable<Answer>(commands::Context, Payload)> run;
};

// get_device_id, take_screenshot, list_wifi, connect_to_wifi.
std::span<const CommandEntry> device_commands();

// A plugin operation, named in full ("plugin:autostart|enable"). It may block: it runs on the
// blocking pool, never on the main thread.
struct PluginOperation {
    std::string name;
    std::function<Answer(const Payload&)> run;
};

class Bridge {
public:
    Bridge(const config::Config& config, std::string local_origin, Runtime& runtime,
           std::span<const CommandEntry> commands, std::vector<PluginOperation> plugins);

    // Main thread. Answers refused and unknown calls at once; everything else is answered by its
    // task, in the order the tasks finish.
    void dispatch(Call call);

private:
    const config::Config& config_;
    std::string local_origin_;
    Runtime& runtime_;
    std::span<const CommandEntry> commands_;
    std::vector<PluginOperation> plugins_;
};

// A Wi-Fi scan on the wire: an array of {"ssid", "signal", "security"} objects, keys in this order.
std::string networks_json(const std::vector<WifiNetwork>& networks);

// "Command {name} not found", the name exactly as sent.
std::string not_found_text(std::string_view name);

}  // namespace glow::shell
