// Runs one device command the way the shell does (a worker pool and a pool for blocking work) and
// prints its outcome as one JSON line: {"ok": bool, "value": ...}. For the command tests that
// drive the Linux system services from a script (tests/commands/linux_commands.py).
//   command_probe get_device_id | list_wifi | connect_to_wifi <ssid> <password>
#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "commands/commands.hpp"

namespace {

using nlohmann::ordered_json;

template <class T>
glow::Result<T> run(asio::thread_pool& workers, asio::awaitable<glow::Result<T>> task) {
    auto future = asio::co_spawn(
        workers,
        [task = std::move(task)]() mutable -> asio::awaitable<std::optional<glow::Result<T>>> {
            co_return co_await std::move(task);
        },
        asio::use_future);
    return std::move(*future.get());
}

ordered_json value_of(const std::string& text) {
    return text;
}

ordered_json value_of(const std::vector<glow::WifiNetwork>& networks) {
    auto list = ordered_json::array();
    for (const auto& network : networks)
        list.push_back({{"ssid", network.ssid}, {"signal", network.signal}, {"security", network.security}});
    return list;
}

template <class T>
int print(const glow::Result<T>& result) {
    ordered_json line = {{"ok", result.ok()}};
    line["value"] = result.ok() ? value_of(result.value()) : ordered_json(result.error_text());
    std::printf("%s\n", line.dump(-1, ' ', false, ordered_json::error_handler_t::strict).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    asio::thread_pool workers(2);
    asio::thread_pool blocking(2);
    const glow::commands::Context context{blocking.get_executor()};
    const std::string name = argc > 1 ? argv[1] : "";
    if (name == "get_device_id" && argc == 2)
        return print(run(workers, glow::commands::get_device_id(context)));
    if (name == "list_wifi" && argc == 2) return print(run(workers, glow::commands::list_wifi(context)));
    if (name == "connect_to_wifi" && argc == 4)
        return print(run(workers, glow::commands::connect_to_wifi(context, argv[2], argv[3])));
    std::fprintf(stderr,
                 "usage: command_probe get_device_id | list_wifi | connect_to_wifi <ssid> <password>\n");
    return 2;
}
