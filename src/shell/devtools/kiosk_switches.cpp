#include "shell/devtools/kiosk_switches.hpp"

namespace glow::devtools {

std::vector<std::string> kiosk_switches() {
    return {
        // Full screen, no browser interface, and nothing of the user's own browser.
        "--kiosk",
        "--start-fullscreen",
        "--disable-extensions",
        // Nothing over the player: no first-run or welcome pages, no default-browser question,
        // no sign-in or sync, no restore-pages bubble after the browser was killed, no
        // translation offer.
        "--no-first-run",
        "--no-default-browser-check",
        "--allow-browser-signin=false",
        "--disable-sync",
        "--hide-crash-restore-bubble",
        "--disable-features=Translate",
        // The start page grants the player frame "autoplay": media may start without a gesture,
        // with sound, as on the Linux engine.
        "--autoplay-policy=no-user-gesture-required",
        // Zoom stays at 100 %: touch pinch is off here; keys and the wheel are held back in every
        // frame by zoom_guard.js.
        "--disable-pinch",
    };
}

}  // namespace glow::devtools
