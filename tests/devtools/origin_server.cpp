#include "origin_server.hpp"

#include <unistd.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "shell/devtools/message_splitter.hpp"

namespace glow::test {

std::unique_ptr<OriginServer> start_origin_server(bool player_down) {
    return start_origin_server(player_down ? PlayerAtStart::down : PlayerAtStart::up);
}

std::unique_ptr<OriginServer> start_origin_server(PlayerAtStart player) {
    const bool player_down = player == PlayerAtStart::down;
    auto server = std::make_unique<OriginServer>();
    std::vector<std::string> arguments{GLOW_TEST_ORIGIN_SERVER, server->dir.path().string()};
    if (player_down) arguments.emplace_back("player-down");
    if (player == PlayerAtStart::error_answer) arguments.emplace_back("player-error");
    auto launched = devtools::PipeBrowser::launch("/usr/bin/python3", arguments, server->dir / "server.log");
    if (!launched) throw std::runtime_error("cannot start the origin server: " + launched.error_text());
    server->process = std::move(launched).value();
    server->control = server->process.take_to_browser();
    auto hello_fd = server->process.take_from_browser();
    devtools::MessageSplitter splitter;
    char buffer[4096];
    for (;;) {
        if (auto message = splitter.next()) {
            const auto hello = nlohmann::json::parse(*message);
            server->player_port = hello.at("player").get<std::uint16_t>();
            server->foreign_port = hello.at("foreign").get<std::uint16_t>();
            server->spki = hello.at("spki").get<std::string>();
            return server;
        }
        const ssize_t n = read(hello_fd.get(), buffer, sizeof buffer);
        if (n <= 0) {
            throw std::runtime_error("the origin server ended before it was ready: " +
                                     read_file(server->dir / "server.log"));
        }
        splitter.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
}

void bring_player_up(OriginServer& server) {
    if (write(server.control.get(), "u", 1) != 1) throw std::runtime_error("the origin server is gone");
}

}  // namespace glow::test
