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
        // The page's data stays when the disk runs low. By default the browser keeps a tenth of
        // the volume (at most 2 GiB) free by deleting whole sites' data, least recently used
        // first: on a player that is the page's own content. With that reserve at zero nothing
        // is deleted for want of disk space; the page's share stays 60 % of the volume (three
        // quarters of a pool of 80 %), past which it gets the quota error. What the browser still
        // evicts for: all web data together over 70 % of the pool (56 % of the volume).
        "--enable-features=StorageQuotaSettings:ShouldRemainAvailableBytes/0/ShouldRemainAvailableRatio/0",
    };
}

}  // namespace glow::devtools
