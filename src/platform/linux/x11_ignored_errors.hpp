#pragma once

#include <X11/Xlib.h>

namespace glow::platform {

// Xlib's own handler ends the process on any protocol error. Requests on windows and extensions
// the shell does not own may be refused or meet a window that is already gone; that must not end
// the shell. The handler is the process's, so it is set only for this object's life, and every
// error is fetched (XSync) before the previous handler comes back.
class IgnoredX11Errors {
public:
    explicit IgnoredX11Errors(Display* display) : display_(display), previous_(XSetErrorHandler(ignore)) {}
    ~IgnoredX11Errors() {
        XSync(display_, False);
        XSetErrorHandler(previous_);
    }
    IgnoredX11Errors(const IgnoredX11Errors&) = delete;
    IgnoredX11Errors& operator=(const IgnoredX11Errors&) = delete;

private:
    static int ignore(Display* /*display*/, XErrorEvent* /*event*/) { return 0; }

    Display* display_;
    XErrorHandler previous_;
};

}  // namespace glow::platform
