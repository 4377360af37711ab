#pragma once

// The display going away under a running shell (the X server ended, the session logged out) is
// the end of its session, not a crash: the shell ends with exit code 0 and the line "the display
// closed; ending", so that its supervisor stops instead of restarting it into a display that no
// longer exists. GDK's own reaction would be an exit with code 1. The engine's helper processes
// end with the shell: each notices its connection to the shell closing.
namespace glow::shell::gtk {

// Installs the reaction for GDK's default display, once it is open (an X11 display; other
// displays keep GDK's reaction). Main thread, once.
void end_normally_when_display_closes();

}  // namespace glow::shell::gtk
