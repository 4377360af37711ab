/*
 * Runs the player and returns its result as the exit code.
 */
#include "shell/player.hpp"

int main() {
    return glow::shell::run_player();
}
