#pragma once

// The display going away under a running shell (the X server ended, the Wayland compositor ended,
// the session logged out) is the end of its session, not a crash: the shell ends with exit code 0
// and the line "the display closed; ending", so that its supervisor stops instead of restarting it
// into a display that no longer exists. Whatever engine runs, its browser or web processes end
// with the shell: each notices its own connection closing.
namespace glow::platform {

// The line, the log, exit code 0: nothing of the display can be used any more, so windows and
// browsers cannot be closed one by one. Any thread.
[[noreturn]] void end_as_display_closed();

}  // namespace glow::platform
