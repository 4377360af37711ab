/*
 * Routes calls from the page to the code that does the work and turns the outcome into an answer.
 * dispatch checks the permission first, then posts plugin operations to the blocking pool, or
 * finds the name in the command table and starts its coroutine on the workers. Error results and
 * exceptions from that work both become failure answers, so the page sees one form of failure.
 */
#include "shell/bridge.hpp"

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <exception>
#include <nlohmann/json.hpp>

#include "core/acl.hpp"
#include "core/call_args.hpp"
#include "core/json_string.hpp"
#include "platform/status_lines.hpp"

namespace glow::shell {
namespace {

// A success carries JSON text, so the plain string is encoded here; networks_json already yields
// JSON and is passed on as it is.
Answer text_answer(const Result<std::string>& result) {
    return result ? success_answer(json_string(*result)) : failure_answer(result.error_text());
}

Answer networks_answer(const Result<std::vector<WifiNetwork>>& result) {
    return result ? success_answer(networks_json(*result)) : failure_answer(result.error_text());
}

// Commands without arguments ignore whatever the call carries.
asio::awaitable<Answer> run_get_device_id(commands::Context context, Payload /*payload*/) {
    co_return text_answer(co_await commands::get_device_id(context));
}

asio::awaitable<Answer> run_take_screenshot(commands::Context context, Payload /*payload*/) {
    co_return text_answer(co_await commands::take_screenshot(context));
}

asio::awaitable<Answer> run_list_wifi(commands::Context context, Payload /*payload*/) {
    co_return networks_answer(co_await commands::list_wifi(context));
}

// Arguments that do not decode are answered here, before the command starts. The bindings refer
// into `credentials`, which stays in the coroutine frame across the await.
asio::awaitable<Answer> run_connect_to_wifi(commands::Context context, Payload payload) {
    auto credentials = call_args::connect_to_wifi(payload);
    if (!credentials) co_return failure_answer(credentials.error_text());
    auto& [ssid, password] = *credentials;
    co_return text_answer(co_await commands::connect_to_wifi(context, std::move(ssid), std::move(password)));
}

// Static storage keeps the span returned by device_commands valid for the bridges that hold it.
const CommandEntry kDeviceCommands[] = {
    {"get_device_id", run_get_device_id},
    {"take_screenshot", run_take_screenshot},
    {"list_wifi", run_list_wifi},
    {"connect_to_wifi", run_connect_to_wifi},
};

// A task that ends at a fault still answers, so the page never waits forever; the diagnostic also
// goes to standard error, where the shell's failures are seen.
Answer fault_answer(std::string_view name, std::exception_ptr fault) {
    // Stays as it is when the thrown object does not derive from std::exception, since there is no
    // message to read then.
    std::string what = "unknown fault";
    try {
        std::rethrow_exception(std::move(fault));
    } catch (const std::exception& error) {
        what = error.what();
    } catch (...) {
    }
    std::string text = "Command " + std::string(name) + " failed: " + what;
    platform::write_error_line(text + "\n");
    return failure_answer(text);
}

}  // namespace

std::string networks_json(const std::vector<WifiNetwork>& networks) {
    auto list = nlohmann::ordered_json::array();
    for (const auto& network : networks) {
        nlohmann::ordered_json item;
        item["ssid"] = network.ssid;
        item["signal"] = network.signal;
        item["security"] = network.security;
        list.push_back(std::move(item));
    }
    // -1 keeps the output on one line. Bytes that are not valid UTF-8 become U+FFFD; the default
    // handler would throw on them and lose the whole list. An empty scan gives [].
    return list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::span<const CommandEntry> device_commands() {
    return kDeviceCommands;
}

std::string not_found_text(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

// The bridge owns just the origin and the plugin list. The configuration, the runtime and the
// array behind `commands` are referred to and must outlive it.
Bridge::Bridge(const config::Config& config, std::string local_origin, Runtime& runtime,
               std::span<const CommandEntry> commands, std::vector<PluginOperation> plugins)
    : config_(config),
      local_origin_(std::move(local_origin)),
      runtime_(runtime),
      commands_(commands),
      plugins_(std::move(plugins)) {}

void Bridge::dispatch(Call call) {
    // Checked before any lookup, so a refused name gets the refusal text whether or not it exists.
    if (!acl::allowed(config_, local_origin_, call.name, call.caller)) {
        call.answer(failure_answer(acl::refusal_text(call.name)));
        return;
    }

    if (acl::is_plugin_operation(call.name)) {
        const auto* operation = [&]() -> const PluginOperation* {
            for (const auto& candidate : plugins_) {
                if (candidate.name == call.name) return &candidate;
            }
            return nullptr;
        }();
        if (operation == nullptr) {
            call.answer(failure_answer(not_found_text(call.name)));
            return;
        }
        // The job takes its own copy of `run` and owns the call, so it needs nothing from the
        // bridge once posted.
        asio::post(runtime_.blocking(), [run = operation->run, call = std::move(call)]() mutable {
            Answer answer;
            // An exception leaving the posted job would skip the answer below.
            try {
                answer = run(call.payload);
            } catch (...) {
                answer = fault_answer(call.name, std::current_exception());
            }
            call.answer(std::move(answer));
        });
        return;
    }

    for (const auto& command : commands_) {
        if (command.name != call.name) continue;
        const commands::Context context{runtime_.blocking()};
        // Creating the awaitable runs none of the command's body; that begins with co_spawn. The
        // payload moves into the coroutine, which outlives this function.
        auto task = command.run(context, std::move(call.payload));
        asio::co_spawn(runtime_.workers(), std::move(task),
                       [name = std::move(call.name), answer = std::move(call.answer)](
                           std::exception_ptr fault, Answer result) {
                           // After a fault `result` is merely a default-constructed Answer, so the
                           // exception decides what is sent.
                           answer(fault ? fault_answer(name, fault) : std::move(result));
                       });
        return;
    }
    call.answer(failure_answer(not_found_text(call.name)));
}

}  // namespace glow::shell
