#pragma once

// Xlib stays out of this header: its macros (Status, None, Bool) would leak into the engine.
struct _XDisplay;

// Keeps the display awake while the shell runs: on an X11 display the server's screen saver is
// suspended (MIT-SCREEN-SAVER) and DPMS switched off where the server has it; both are put back
// when this is dropped. On any other display it does nothing. Main thread only.
namespace glow::shell::gtk {

class DisplayAwake {
public:
    DisplayAwake();
    ~DisplayAwake();
    DisplayAwake(const DisplayAwake&) = delete;
    DisplayAwake& operator=(const DisplayAwake&) = delete;

private:
    _XDisplay* display_ = nullptr;  // GDK's connection, not ours to close
    bool saver_suspended_ = false;
    bool dpms_was_enabled_ = false;
};

}  // namespace glow::shell::gtk
