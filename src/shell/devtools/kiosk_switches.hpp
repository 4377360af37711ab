#pragma once

#include <string>
#include <vector>

// The command-line switches that make a Chromium-family browser (the installed Edge; Chromium in
// the tests) the player's window. Command-line switches only: the user's own browser settings and
// policies are never touched. A browser takes only the last --enable-features and the last
// --disable-features switch, so every feature switched on or off is listed in the one given here.
namespace glow::devtools {

std::vector<std::string> kiosk_switches();

}  // namespace glow::devtools
