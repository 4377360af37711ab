/*
 * Starts the Python origin server as a child process and steers it over two pipes. Start-up blocks
 * until the server's hello message arrives, whose ports and certificate hash fill the returned
 * OriginServer. After that, one-byte commands go out through `control` and answers come back
 * through `replies`, both taken from `process`.
 */
#include "origin_server.hpp"

#include <unistd.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "shell/devtools/message_splitter.hpp"

namespace glow::test {
namespace {

// The server says nothing unasked: each message answers the last command (or is the hello), so
// nothing read past one message is lost.
std::string next_message(const OriginServer& server) {
    devtools::MessageSplitter splitter;
    char buffer[4096];
    // A message may arrive in several reads, so the loop keeps feeding the splitter until it
    // yields a whole one.
    for (;;) {
        if (auto message = splitter.next()) return std::move(*message);
        const ssize_t n = read(server.replies.get(), buffer, sizeof buffer);
        // End of file (0) and a read error (-1) both end the wait, and the exception carries the
        // server's log.
        if (n <= 0)
            throw std::runtime_error("the origin server ended: " + read_file(server.dir / "server.log"));
        splitter.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
}

}  // namespace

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
    server->replies = server->process.take_from_browser();
    // A hello with a missing key or a wrong type throws here, and the unique_ptr then destroys the
    // half-filled server.
    const auto hello = nlohmann::json::parse(next_message(*server));
    server->player_port = hello.at("player").get<std::uint16_t>();
    server->foreign_port = hello.at("foreign").get<std::uint16_t>();
    server->spki = hello.at("spki").get<std::string>();
    return server;
}

void bring_player_up(OriginServer& server) {
    // No answer is read, unlike in take_player_down(): a reply to "u" would be mistaken for the
    // next command's answer.
    if (write(server.control.get(), "u", 1) != 1) throw std::runtime_error("the origin server is gone");
}

void take_player_down(OriginServer& server, PlayerDown how) {
    const char* command = how == PlayerDown::refused ? "d" : "e";
    if (write(server.control.get(), command, 1) != 1) throw std::runtime_error("the origin server is gone");
    (void)next_message(server);
}

}  // namespace glow::test
