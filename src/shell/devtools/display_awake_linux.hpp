#pragma once

// Xlib stays out of this header: its macros (Status, None, Bool) would clash with the shell's names.
struct _XDisplay;

// Keeps an X11 display awake while the shell drives a browser in another process: the server's
// screen saver suspended (MIT-SCREEN-SAVER) and DPMS switched off where the server has it; both put
// back when this is dropped. It holds a connection of its own, since the suspension lasts as long
// as the connection that asked for it (and so ends with the shell, however it ends). Without an
// X11 display it does nothing.
namespace glow::devtools {

class DisplayAwake {
public:
    DisplayAwake();
    ~DisplayAwake();
    DisplayAwake(const DisplayAwake&) = delete;
    DisplayAwake& operator=(const DisplayAwake&) = delete;

private:
    _XDisplay* display_ = nullptr;  // ours, closed on drop
    bool saver_suspended_ = false;
    bool dpms_was_enabled_ = false;
};

}  // namespace glow::devtools
