#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "shell/devtools/pipe_browser_linux.hpp"
#include "support/temp_dir.hpp"

namespace glow::test {

// origin_server.py: a player origin and a foreign origin over https on loopback, with a
// self-signed certificate that only the test browser accepts (by its SPKI hash).
struct OriginServer {
    TempDir dir{"glowmere-origins"};
    devtools::PipeBrowser process;  // any program with the pipe on fds 3/4; here the server
    posix::UniqueFd control;        // the server's fd 3
    posix::UniqueFd replies;        // the server's fd 4
    std::uint16_t player_port = 0;
    std::uint16_t foreign_port = 0;
    std::string spki;

    [[nodiscard]] std::string player_origin() const {
        return "https://127.0.0.1:" + std::to_string(player_port);
    }
    [[nodiscard]] std::string foreign_origin() const {
        return "https://127.0.0.1:" + std::to_string(foreign_port);
    }
};

// With `player_down`, the player origin refuses connections until bring_player_up().
std::unique_ptr<OriginServer> start_origin_server(bool player_down = false);
// `error_answer`: the player origin answers its pages with 503 until bring_player_up().
enum class PlayerAtStart { up, down, error_answer };
std::unique_ptr<OriginServer> start_origin_server(PlayerAtStart player);
void bring_player_up(OriginServer& server);
// Takes the player origin down again once it was up: it refuses connections on its port, or
// answers its pages with 503, until bring_player_up(). Returns once that is in effect.
enum class PlayerDown { refused, error_answer };
void take_player_down(OriginServer& server, PlayerDown how);

}  // namespace glow::test
